// The application object: its InitInstance is the whole life of the console. It settles the working directory
// (the program's own), reads lk.conf into the branding strings and the recovery context, starts the recovery
// environment's initialisation command, runs the wizard modally and returns false so that the program ends.
#pragma once

#include <functional>
#include <string>

class CResurgoApp {
public:
    // Runs the wizard sheet with the given title until it closes. The executable passes the sheet in, since the
    // application layer does not know the wizard.
    using WizardRunner = std::function<void(const std::wstring& title)>;

    explicit CResurgoApp(WizardRunner runWizard);
    virtual ~CResurgoApp() = default;

    // The start-up sequence. Returns false in every case: after the wizard has closed, and at once (without the
    // wizard) when lk.conf is invalid or the current directory cannot be read.
    bool InitInstance();

    // The wizard's title as start-up built it (CompanyName + " Recovery Console"); empty before.
    const std::wstring& WizardTitle() const { return wizardTitle_; }

protected:
    // The program's full file name (the target of /proc/self/exe); empty when it cannot be read.
    virtual std::string ProgramFileName() const;
    // Starts the environment initialisation command line without waiting for it; does nothing when it is empty.
    virtual void StartEnvironmentInit(const std::string& command) const;

private:
    WizardRunner runWizard_;
    std::wstring wizardTitle_;
};
