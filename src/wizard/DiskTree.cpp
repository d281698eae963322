/*
 * Builds the disk tree widget and its items; each item carries caller data under kDiskTreeDataRole
 * in the Disk column only.
 */
#include "wizard/DiskTree.h"

#include <QApplication>
#include <QHeaderView>
#include <QTreeWidget>

#include "platform/ui/Controls.h"
#include "vhdlib/FormatSize.h"

namespace {

// Column numbers as Qt counts them: Disk is 0, Capacity is 1.
enum DiskTreeColumn { ColumnDisk, ColumnCapacity };

}  // namespace

QTreeWidget* MakeDiskTree(QWidget* parent) {
    auto* tree = SetControlId(new QTreeWidget(parent), 1115);
    tree->setColumnCount(2);
    tree->setHeaderLabels({"Disk", "Capacity"});
    tree->headerItem()->setTextAlignment(ColumnCapacity, Qt::AlignCenter);
    tree->setColumnWidth(ColumnDisk, 200);
    tree->setColumnWidth(ColumnCapacity, 195);
    // Without this the last column would stretch, and the fixed 195-pixel Capacity width would not
    // hold.
    tree->header()->setStretchLastSection(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    return tree;
}

QTreeWidgetItem* MakeDiskTreeItem(const std::wstring& name, std::uint64_t capacity, int data,
                                  QStyle::StandardPixmap icon) {
    auto* item = new QTreeWidgetItem;
    item->setText(ColumnDisk, QString::fromStdWString(name));
    item->setIcon(ColumnDisk, QApplication::style()->standardIcon(icon));
    item->setText(ColumnCapacity, QString::fromStdWString(FormatSizeCompact(capacity)));
    item->setTextAlignment(ColumnCapacity, Qt::AlignCenter);
    // Readers must ask column ColumnDisk for the data; the Capacity column holds none.
    item->setData(ColumnDisk, kDiskTreeDataRole, data);
    return item;
}
