// The network and drive-mapping dialog opened by "Configure Settings" on the main options page: network
// connection configuration on the left, mapped drives on the right. It changes nothing in the recovery context.
#pragma once

#include <QDialog>

class MapDrivePage : public QDialog {
    Q_OBJECT

public:
    explicit MapDrivePage(QWidget* parent = nullptr);
};
