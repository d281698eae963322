// The driver listing of the offline servicing tool and what the operator is told of an injection: the parse of
// its "/Get-Drivers" output, the drivers an injection added, and the fixed-width summary table of them.
#pragma once

#include <string>
#include <vector>

// One driver of an offline Windows image, as the servicing tool lists it.
struct DriverRecord {
    std::wstring PublishedName;  // "oem3.inf"
    std::wstring InfFile;        // the original file name
    std::wstring ClassName;
    std::wstring ProviderName;
    std::wstring Date;
    std::wstring Version;
};

// The drivers of a listing, in its order. Each record starts at "Published Name : " and takes the next
// "Original File Name : ", "Class Name : ", "Provider Name : ", "Date : " and "Version : " after it, each value
// running to the end of its line; a record cut short (a label missing) ends the listing.
std::vector<DriverRecord> ParseDriverListing(std::wstring text);

// The drivers of `after`, in its order, whose published name (compared exactly) is in no record of `before`.
std::vector<DriverRecord> NewDrivers(const std::vector<DriverRecord>& before, const std::vector<DriverRecord>& after);

// The summary table: a title, a header of Name, Inf File, Provider, Date and Version in columns of 17, 17, 17, 12
// and 12 characters, a rule of 75 '-', and one line per driver with each value cut to fit its column.
std::wstring DriverInjectionSummary(const std::vector<DriverRecord>& drivers);
