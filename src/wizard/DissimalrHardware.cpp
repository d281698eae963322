/*
 * Builds the dissimilar hardware page and fills its installation list from a fresh device scan
 * each time the page is shown. On Next it copies the indices of the six brand, count and HAL
 * lists, and the chosen installation's name, into the recovery context, then jumps to the progress
 * page. Those lists carry indices into their sorted entry order, not the entry texts, while the
 * installation is stored by its text.
 */
#include "wizard/DissimalrHardware.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>
#include <memory>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "platform/MessageBoxService.h"
#include "platform/ui/Controls.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "wizard/PageIndex.h"

namespace {

// Once sorted, these become Amd 0 and Intel 1; the counts become Multi Processor 0 and Uni
// Processor 1; the HAL types run from ACPI Multiprocessor 0 to Standard Pc 4.
const QStringList kBrands{"Intel", "Amd"};
const QStringList kProcessorCounts{"Uni Processor", "Multi Processor"};
const QStringList kHalTypes{"Standard Pc", "MPS Uniprocesser", "MPS Multiprocessor", "ACPI Uniprocessor",
                            "ACPI Multiprocessor"};

// A drop-down list whose entries are kept in alphabetical order (case ignored), whatever order they are added
// in: an entry's index is its place in that order, which is what the context stores.
QComboBox* SortedList(int id, const QStringList& entries, QWidget* parent) {
    auto* list = SetControlId(new QComboBox(parent), id);
    for (const QString& entry : entries) {
        // Finds the first entry that sorts after the new one; ties go after existing equal
        // entries, so duplicates keep the order they were added in.
        int position = 0;
        while (position < list->count() &&
               QString::compare(list->itemText(position), entry, Qt::CaseInsensitive) <= 0) {
            ++position;
        }
        list->insertItem(position, entry);
    }
    list->setCurrentIndex(-1);
    return list;
}

// Gives -1 when nothing is chosen in the list with control id `id`.
int Selected(const QWidget* page, int id) {
    return FindControl<QComboBox>(page, id)->currentIndex();
}

}  // namespace

DissimalrHardware::DissimalrHardware(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Install Drivers for dissimalar hardware migration");
    SetHeaderSubTitle("Installing drivers for dissimalar hardware migration ");
}

void DissimalrHardware::OnInitDialog() {
    // OnSetActive and OnWizardNext dereference this pointer, so OnInitDialog must have run before
    // either of them.
    installations_ = SetControlId(new QComboBox(this), 1052);
    installations_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* targetBrand = SortedList(1022, kBrands, this);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Target Windows Installation", this), 0, 0);
    grid->addWidget(installations_, 0, 1);
    grid->addWidget(new QLabel("Target Processor brand", this), 1, 0);
    grid->addWidget(targetBrand, 1, 1);
    // The source and target machine's details the registry change does not use; kept hidden.
    QWidget* hidden[] = {
        new QLabel("Source", this),
        new QLabel("Target", this),
        new QLabel("Processor Count", this),
        new QLabel("Hal Type", this),
        SortedList(1051, kBrands, this),
        SortedList(1047, kProcessorCounts, this),
        SortedList(1048, kProcessorCounts, this),
        SortedList(1049, kHalTypes, this),
        SortedList(1050, kHalTypes, this),
    };
    for (QWidget* control : hidden) {
        control->hide();
    }
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(16);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(grid);
    column->addStretch(1);
}

void DissimalrHardware::OnSetActive() {
    RecoveryContext& context = TheRecoveryContext();
    // Replaces any earlier scan job, so the list shows the devices found on this activation.
    context.OsScanJob = std::make_shared<RecoveryJob>();
    CVhdDllInputManager::DeviceList(*context.OsScanJob);
    // Cleared first so that returning to the page does not add the installations twice; nothing is
    // preselected, which forces a choice.
    installations_->clear();
    for (const DeviceRecord& record : *context.OsScanJob->Devices) {
        if (record.HoldsWindowsInstallation) {
            installations_->addItem(QString::fromStdWString(record.DisplayName));
        }
    }
    installations_->setCurrentIndex(-1);
}

PageAnswer DissimalrHardware::OnWizardNext() {
    const int installation = installations_->currentIndex();
    const int targetBrand = Selected(this, 1022);
    // Only these two lists are required; the hidden lists are stored as they stand, -1 when
    // nothing is selected in them.
    if (installation < 0 || targetBrand < 0) {
        MessageBox(static_cast<QWidget*>(this), L"Please select all mandatary inputs", MessageCaption(),
                   MessageIcon::Error);
        return PageAnswer::Stay;
    }
    RecoveryContext& context = TheRecoveryContext();
    context.SourceHalType = Selected(this, 1049);
    context.TargetHalType = Selected(this, 1050);
    context.SourceCpuBrand = Selected(this, 1051);
    context.TargetCpuBrand = targetBrand;
    context.SourceCpuCount = Selected(this, 1047);
    context.TargetCpuCount = Selected(this, 1048);
    // The volume is recorded by its display text as listed, not by a device index.
    context.TargetWindowsVolume = installations_->itemText(installation).toStdWString();
    return JumpTo(PageProgress);
}

PageAnswer DissimalrHardware::OnWizardBack() {
    return JumpTo(PageMainOptions);
}
