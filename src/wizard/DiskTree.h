// The tree of disks and partitions that the VHD and direct-streaming pages show (control 1115): a disk item per
// disk, expanded, with a child item per partition; "Disk" and "Capacity" columns.
#pragma once

#include <QStyle>
#include <cstdint>
#include <string>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// Item data of the "Disk" column: what the page needs to find the item's disk or partition again.
inline constexpr int kDiskTreeDataRole = Qt::UserRole;

// The tree with its two columns, "Disk" (200 pixels) and "Capacity" (195 pixels, centred), single selection.
QTreeWidget* MakeDiskTree(QWidget* parent);
// An item named `name` showing `capacity` as a size text, carrying `data`.
QTreeWidgetItem* MakeDiskTreeItem(const std::wstring& name, std::uint64_t capacity, int data,
                                  QStyle::StandardPixmap icon);
