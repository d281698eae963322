// The network and drive-mapping dialog opened by "Configure Settings" on the main options page: network
// connection configuration on the left, mapped drives on the right.
#pragma once

#include <QDialog>

class MapDrivePage : public QDialog {
    Q_OBJECT

public:
    explicit MapDrivePage(QWidget* parent = nullptr);
};
