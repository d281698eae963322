/*
 * Keeps the four branding strings in one function-local static and builds the texts that embed the
 * product name. The accessors hand out references into that static, so a later SetBrandingStrings
 * changes what an earlier reference shows. MessageCaption and BrandingTexts read ProductName again
 * at each call.
 */
#include "app/Branding.h"

#include "app/RecoveryContext.h"

namespace {

// Built on first use, so a caller running during static initialisation still finds the defaults.
BrandingStrings& Strings() {
    static BrandingStrings strings;
    return strings;
}

}  // namespace

const std::wstring& ProductName() {
    return Strings().ProductName;
}
const std::wstring& CompanyName() {
    return Strings().CompanyName;
}
const std::wstring& BuildNo() {
    return Strings().BuildNo;
}
const std::wstring& Version() {
    return Strings().Version;
}

void SetBrandingStrings(const BrandingStrings& strings) {
    Strings() = strings;
}

std::wstring MessageCaption() {
    return ProductName() + L" Bare Metal Recovery";
}

std::vector<BrandingText> BrandingTexts() {
    const std::wstring& product = ProductName();
    std::vector<BrandingText> texts = {
        {1121, L"Connect " + product + L" Server"},
        {1109, L"About " + product + L" Recovery Console"},
        {1122, L"1. Enter the " + product + L" Server details"},
        {1011,
         L"Recover Disk Directly from Server(Direct Streaming)\nPerform BMR by streaming the backup data "
         L"directly from the " +
             product +
             L" Backup Server. Please ensure there is a stable internet connection between the server and "
             L"bare-metal host."},
        {1007,
         L"Recover Disk/Partition using VHD\nRestore the entire hard disk or a specific partition using the VHD "
         L"file downloaded from " +
             product + L" Server."},
    };
    // When the context's IsCloud is set, control 1123 gets a fixed text that carries no product
    // name.
    if (TheRecoveryContext().IsCloud) {
        texts.push_back({1123, L"Agent IP/DNS Name"});
    }
    return texts;
}
