// The process-wide branding strings, the caption of every message box and the branded texts of the pages.
// Start-up sets the strings to their defaults and then to the values of lk.conf; afterwards they only change
// again in a new run, so every thread may read them without a lock.
#pragma once

#include <string>
#include <vector>

struct BrandingStrings {
    std::wstring ProductName = L"TolvikQuarn";
    std::wstring CompanyName = L"TolvikQuarn";
    std::wstring BuildNo = L"610";
    std::wstring Version = L"6.1.0";
};

const std::wstring& ProductName();
const std::wstring& CompanyName();
const std::wstring& BuildNo();
const std::wstring& Version();

// Replaces the four strings; called by start-up only (defaults first, then the configuration file's values).
void SetBrandingStrings(const BrandingStrings& strings);

// ProductName followed by " Bare Metal Recovery": the caption of the system's message boxes.
std::wstring MessageCaption();

// One branded control text: the control's number and the text it shows.
struct BrandingText {
    int ControlId = 0;
    std::wstring Text;
};

// The branded texts for the controls 1121, 1109, 1122, 1011, 1007 and, when the recovery context's IsCloud is
// set, 1123. The UI layer's ApplyBrandingTexts sets each one on the page that has such a control.
std::vector<BrandingText> BrandingTexts();
