// The XML bodies of the conversation with the backup server: builders of the requests and parsers of the answers.
// Every document has the root element TolvikQuarn holding one message element. Values put into a request are
// escaped as XML attribute text, so no value (an authorization code typed by the operator included) can change
// the document's structure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "streaming/SessionRecords.h"

// Request codes and the answer codes the client acts upon.
inline constexpr const char* kAuthenticateRequest = "R20";
inline constexpr const char* kAuthorizedAnswer = "R21";
inline constexpr const char* kRefusedAnswer = "R22";
inline constexpr const char* kRestorePointsRequest = "R23";
inline constexpr const char* kRestorePointsAnswer = "R24";
inline constexpr const char* kDiskListRequest = "R25";
inline constexpr const char* kDiskInfoRequest = "R27";
inline constexpr const char* kStartStreamRequest = "R29";
inline constexpr const char* kEndOfDataMarker = "R30";
inline constexpr const char* kCloseSessionRequest = "R31";
inline constexpr const char* kReconnectInfoRequest = "R32";

// The error code of an "R22" answer saying that the named machine is not a Windows system.
inline constexpr const char* kNotWindowsErrorCode = "211010";

// What the operator is told when the backup server fails the conversation.
inline constexpr const char* kServerDidNotAnswerText = "The backup server did not answer.";
inline constexpr const char* kResponseTooLargeText = "Protocol error: the backup server's response exceeds 16 MiB.";
// The protocol error of an answer to `request` that cannot be read.
std::string UnreadableAnswerText(std::string_view request);

// `text` as the value of an XML attribute delimited by double quotes: & < > " ' and the white-space controls
// become character references.
std::string EscapeXmlAttribute(std::string_view text);

// `xml` with the values of its Token, Password and SessionID attributes replaced by "********": the form in which
// request and answer texts may be logged.
std::string RedactSecretAttributes(std::string_view xml);

std::string BuildAuthenticationTokenXml(std::string_view token);
std::string BuildVersionInfoXml(const RestorePoint& point);
std::string BuildDiskInfoXml(std::int32_t diskKey, bool isVolumeRestore);
std::string BuildReconnectInfoXml(std::string_view sessionId, std::int32_t blockNumber);

// Each parser fills its record(s) from the answer text and answers whether the message was read. A document
// without the TolvikQuarn root, or without the message element, fills nothing; otherwise the record starts empty,
// so that nothing of an earlier answer (a password, a flag) is carried over.
bool ParseSessionInfoXml(const std::string& xml, SessionIdentity& identity);
bool ParseErrorXml(const std::string& xml, SessionError& error);
// Empties `points` first; every element from the first TimeStamp on counts as one restore point.
bool ParseTimeStampListXml(const std::string& xml, std::vector<RestorePoint>& points, std::string& hostName);
// Success is a Status greater than 0 and a DiskInfo element. DiskKey, which the page chose, is kept.
bool ParseDiskReadAckXml(const std::string& xml, RemoteDiskInfo& disk);
