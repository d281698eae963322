#include "wizard/ImagePasswordPrompt.h"

#include "app/RecoveryContext.h"
#include "app/Settings.h"
#include "app/TextFormats.h"
#include "platform/ui/PasswordPageDlg.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"

namespace {

// Encryption type whose key is derived from the backup set's folder name rather than typed.
constexpr const char* kDerivedKeyEncryption = "2";

// True when the image chain that starts at `imagePath` opens with `password`; a chain that does not open for
// any other reason does not accept the key either.
bool ImageOpensWith(const std::wstring& imagePath, const std::wstring& password) {
    try {
        CVHDFile image;
        return image.Open(imagePath, true, password.c_str());
    } catch (const CCodeException&) {
        return false;
    }
}

}  // namespace

std::wstring DerivedImagePassword(const std::string& backupSetDirName) {
    return Md5Hex(backupSetDirName + resurgo::settings::DerivedKeySuffix());
}

bool ObtainImagePassword(QWidget* owner) {
    RecoveryContext& context = TheRecoveryContext();
    if (context.EncryptionType == kDerivedKeyEncryption) {
        context.Password = DerivedImagePassword(context.BackupSetDirName);
        return true;
    }
    const std::wstring imagePath = context.Job ? context.Job->SourcePath : std::wstring();
    CPasswordPageDlg dialog(owner, [&imagePath](const std::wstring& key) { return ImageOpensWith(imagePath, key); });
    if (dialog.DoModal() != QDialog::Accepted) {
        return false;
    }
    context.Password = dialog.Password();
    return true;
}
