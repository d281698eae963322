// The "Map Drive" half of the network and drive-mapping dialog: connects the next free drive letter to a network
// share, with the operator's own account when "Use different authentication" is ticked, and disconnects mapped
// drives. Connecting and disconnecting run on a worker (a server may take seconds to answer); the buttons are off
// meanwhile and one queued call brings the outcome back. Mapped drives outlive the dialog.
#pragma once

#include <QGroupBox>
#include <functional>
#include <memory>
#include <string>

class ServerRequest;

class DriveMappingPanel : public QGroupBox {
    Q_OBJECT

public:
    // Resets the fields (ResetDriveMapping); the list of mapped drives starts empty.
    explicit DriveMappingPanel(QWidget* parent = nullptr);
    ~DriveMappingPanel() override;

    // 1070 = the next free drive letter and ":" (a message when there is none), credentials off.
    void ResetDriveMapping();
    // Fills 1106 with the mapped drives, sorted, none of them selected.
    void RefreshMappedDrives();
    // True while a connection or disconnection runs.
    bool Busy() const;

private:
    void SetUseOtherCredentials(bool use);
    void AddNetworkDrive();
    void DisconnectNetworkDrive();
    // Runs `work` on the worker; its answer is an error to show, or empty for `success`. Then the list and fields
    // are refreshed.
    void RunDriveOperation(std::function<std::wstring()> work, const std::wstring& success);

    bool useOtherCredentials_ = false;
    std::unique_ptr<ServerRequest> request_;
};
