#include "app/RecoveryContext.h"

RecoveryContext& TheRecoveryContext() {
    // Never destroyed: worker threads may still read it while the process ends.
    static RecoveryContext* const context = new RecoveryContext();
    return *context;
}
