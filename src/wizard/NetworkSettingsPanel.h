// The left half of the Map Drive dialog, "Network Connection Configuration": the wired and wireless adapters,
// the shown adapter's hardware address and address settings, the name servers and host name, and Apply, which
// gives the shown adapter the settings on screen (on a worker thread; the panel is disabled meanwhile).
#pragma once

#include <QGroupBox>
#include <thread>
#include <vector>

#include "sysprep/NetworkAdapters.h"

struct NetworkConfigurationOutcome;

class NetworkSettingsPanel : public QGroupBox {
    Q_OBJECT

public:
    // Builds the controls and fills them: the adapter list, the first adapter's settings, the name servers.
    explicit NetworkSettingsPanel(QWidget* parent = nullptr);
    // Waits for an Apply still running.
    ~NetworkSettingsPanel() override;

    // The adapter whose settings are on screen, which Apply changes; nullptr when the list is empty.
    const NetworkAdapter* ShownAdapter() const;

signals:
    // "Cancel" (1114) was clicked: the dialog closes.
    void CancelRequested();

private:
    // Reads the adapters into list 1021 and shows `preferred` when listed, else the first. An adapter list that
    // cannot be read is logged and shown empty.
    void ListAdapters(const std::string& preferred = {});
    void ShowAdapter(int index);
    void ShowNameServerSettings();
    void ApplyNetworkSettings();
    void FinishApply(const NetworkConfigurationOutcome& outcome);
    // The radio handlers: `automatic` is true for 1073 and 1071, the buttons that were clicked.
    void OnAddressModeClicked(bool automatic);
    void OnDnsModeClicked(bool automatic);

    std::vector<NetworkAdapter> adapters_;  // the listed adapters, in list order
    int shown_ = -1;                        // index of the adapter on screen
    std::thread apply_;                     // runs Apply; joined when it reports back to the UI thread
};
