// The key of an encrypted backup image, as the target-device and P2V pages obtain it before a restore or
// conversion: derived from the backup set's folder name for encryption type "2", else asked for with the
// password dialog, which tries it on the current job's image.
#pragma once

#include <string>

class QWidget;

// The derived key: the 32 lower-case hexadecimal digits of the MD5 digest of `backupSetDirName` followed by the
// configured suffix (RESURGO_DERIVED_KEY_SUFFIX).
std::wstring DerivedImagePassword(const std::string& backupSetDirName);

// Stores the key of the current job's image (its SourcePath) as the context's Password: the derived key for
// EncryptionType "2", else the key the operator types in CPasswordPageDlg. False when the operator cancelled or
// the key did not open the image; the page then stays.
bool ObtainImagePassword(QWidget* owner);
