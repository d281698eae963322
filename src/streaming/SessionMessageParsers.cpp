/*
 * Reads the server's answer documents with tinyxml2. Each parser finds its message element under
 * the TolvikQuarn root, resets its record only once that element exists, and fills fields
 * attribute by attribute. The fields are filled through lenient scanners that leave a field
 * untouched when its attribute is absent or holds no number. ParseDiskReadAckXml also derives the
 * encrypted flag and takes its success from the Status attribute.
 */
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include <tinyxml2.h>

#include "app/TraceFiles.h"
#include "logging/ConsoleOutput.h"
#include "streaming/SessionMessages.h"

namespace {

// The message element `name` inside the TolvikQuarn root of `document`, or null. A text without the root says
// so on the standard output, as the session's diagnostics do.
const tinyxml2::XMLElement* MessageElement(tinyxml2::XMLDocument& document, const std::string& xml, const char* name) {
    document.Parse(xml.data(), xml.size());
    const tinyxml2::XMLElement* root = document.FirstChildElement("TolvikQuarn");
    if (root == nullptr) {
        resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice,
                                       "Error in Reading diskinfoXML document\n");
        return nullptr;
    }
    return root->FirstChildElement(name);
}

// "%d": leading blanks and a sign, digits up to the first other character. Without digits the field is left
// as it was.
void ScanInt32(const tinyxml2::XMLElement& element, const char* name, std::int32_t& field) {
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        return;
    }
    char* end = nullptr;
    errno = 0;
    // strtoll skips leading blanks and accepts a sign. " 42abc" gives 42, while "abc" leaves the
    // field unchanged. A value outside the int32 range is narrowed by the cast.
    const long long value = std::strtoll(text, &end, 10);
    if (end != text) {
        field = static_cast<std::int32_t>(value);
    }
}

// "%lf", with the same rule for a text that holds no number.
void ScanDouble(const tinyxml2::XMLElement& element, const char* name, double& field) {
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        return;
    }
    char* end = nullptr;
    // strtod also accepts exponents, so "1.5e9" gives 1500000000.
    const double value = std::strtod(text, &end);
    if (end != text) {
        field = value;
    }
}

void ReadText(const tinyxml2::XMLElement& element, const char* name, std::string& field) {
    // An absent attribute keeps the field. A present but empty one sets it to an empty string.
    if (const char* text = element.Attribute(name)) {
        field = text;
    }
}

}  // namespace

bool ParseSessionInfoXml(const std::string& xml, SessionIdentity& identity) {
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* info = MessageElement(document, xml, "SessionInfo");
    if (info == nullptr) {
        return false;
    }
    // Resetting only here means a document without the element leaves the caller's record as it
    // was.
    identity = SessionIdentity{};
    ReadText(*info, "SessionID", identity.SessionID);
    ScanDouble(*info, "BuildNumber", identity.BuildNumber);
    return true;
}

bool ParseErrorXml(const std::string& xml, SessionError& error) {
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* element = MessageElement(document, xml, "Error");
    if (element == nullptr) {
        return false;
    }
    error = SessionError{};
    ReadText(*element, "Code", error.Code);
    ReadText(*element, "Message", error.Message);
    return true;
}

bool ParseTimeStampListXml(const std::string& xml, std::vector<RestorePoint>& points, std::string& hostName) {
    points.clear();
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* list = MessageElement(document, xml, "TimeStampList");
    if (list == nullptr) {
        return false;
    }
    // Unlike `points`, which was emptied above, hostName is cleared only once the list element is
    // found. A document without it keeps the old host name.
    hostName.clear();
    ReadText(*list, "HostName", hostName);
    XmlParserTrace() << "HostName " << hostName << std::endl;
    // The unnamed NextSiblingElement visits every sibling. A sibling with other attributes becomes
    // a point with zero ids and empty text.
    for (const tinyxml2::XMLElement* entry = list->FirstChildElement("TimeStamp"); entry != nullptr;
         entry = entry->NextSiblingElement()) {
        RestorePoint point;
        ScanInt32(*entry, "FullBkpId", point.FullBkpId);
        ScanInt32(*entry, "IncrBkpId", point.IncrBkpId);
        ReadText(*entry, "TimeStampStr", point.TimeStampStr);
        ScanInt32(*entry, "Time", point.Time);
        XmlParserTrace() << "TimeStampStr " << point.TimeStampStr << std::endl;
        points.push_back(std::move(point));
    }
    return true;
}

bool ParseDiskReadAckXml(const std::string& xml, RemoteDiskInfo& disk) {
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* ack = MessageElement(document, xml, "DiskReadAck");
    if (ack == nullptr) {
        return false;
    }
    // Status starts at 0, so a missing or non-numeric Status makes the answer fail even when
    // DiskInfo is read.
    std::int32_t status = 0;
    ScanInt32(*ack, "Status", status);
    const tinyxml2::XMLElement* info = ack->FirstChildElement("DiskInfo");
    if (info == nullptr) {
        // Returning before the reset leaves `disk` untouched when DiskInfo is missing.
        return false;
    }
    // DiskKey is saved across the reset because it comes from the caller's selection, not from the
    // answer.
    const std::int32_t diskKey = disk.DiskKey;
    disk = RemoteDiskInfo{};
    disk.DiskKey = diskKey;
    ScanDouble(*info, "Capacity", disk.Capacity);
    // The used size is the progress total, so it goes into TotalBytes.
    ScanDouble(*info, "UsedSize", disk.TotalBytes);
    ScanInt32(*info, "EncryptOption", disk.EncryptOption);
    // After the reset EncryptOption is -1, so an absent or zero option leaves encrypted false.
    // Only a positive option sets it.
    if (disk.EncryptOption > 0) {
        disk.encrypted = true;
    }
    ScanInt32(*info, "EncodeTechnique", disk.EncodeTechnique);
    ReadText(*info, "Password", disk.Password);
    // The fields are filled even when Status is 0 or negative. A false return can therefore still
    // leave `disk` holding this answer's values.
    return status > 0;
}
