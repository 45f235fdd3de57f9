/*
 * Puts the embedded driver package into a temporary work folder and runs the package, or the
 * programs extracted from it, there. Each operation makes the folder first, writes the package
 * second and runs programs last; the folder is then removed, except where extractDrivers leaves it
 * to the user. installDrivers and extractDrivers report through the response output and return an
 * exit status, while runEnumerator and the path of installOrUpgradeDrivers outside the service
 * report failures as message boxes. The flag useUsb3Driver picks the package, the certificate and
 * the enumerator's mode. The DriverInstaller class only forwards to the free functions.
 */
#include "drivers/DriverInstaller.h"

#include "contract/Application.h"
#include "contract/StartupState.h"
#include "drivers/DriverTexts.h"
#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/Resources.h"
#include "payloads/MessageBoxEvent.h"
#include "platform/DeviceErrors.h"
#include "platform/DriverPrograms.h"
#include "platform/TempFolder.h"

#include <wx/app.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {
using namespace drivertexts;

const char* const kProduct = kProductDisplayName;
const char* const kPackageFile = "qxdrivers.exe";
const char* const kCertificateFile = "certificate.cer";
// The run result that means the program never started; runFailure words it differently from an
// exit status.
constexpr long kNotStarted = -1;
// Both modes give access to the owner alone. The package needs the execute bit because it is run
// from the work folder; the certificate is only read.
constexpr unsigned kProgramMode = 0700;
constexpr unsigned kDataMode = 0600;

void postMessageBox(const wxString& text)
{
    MessageBoxEvent box;
    box.text = text;
    box.style = MessageBoxEvent::StyleError;
    postEvent<EVT_ID_MESSAGE_BOX>(appObject(), box);
}

// Adds no quotes: callers that build a command line for display put them in themselves.
wxString inFolder(const wxString& folder, const wxString& name)
{
    return folder + "/" + name;
}

const EmbeddedBlob& packageBlob(const Application& app)
{
    // The flag is read at each call, here and in certificateBlob, so it must not change during an
    // installation, or package and certificate would be of different flavours.
    return embeddedDriverBlobs[app.useUsb3Driver ? kDriverPackageUsb3 : kDriverPackageUsb2];
}

const EmbeddedBlob& certificateBlob(const Application& app)
{
    return embeddedDriverBlobs[app.useUsb3Driver ? kDriverCertificateUsb3 : kDriverCertificateUsb2];
}

// A fresh private work folder (the prefix and a unique suffix): 0 or the error.
uint32_t makeWorkFolder(const char* prefix, wxString* folder)
{
    std::string path;
    // The caller's string is set only on success; after an error it holds no folder name, and
    // messages use workFolderPattern instead.
    uint32_t error = platform::makePrivateTempFolder(prefix, &path);
    if (error == platform::winerr::Success)
        *folder = textOf(path);
    return error;
}

wxString workFolderPattern(const char* prefix)
{
    // Names the folder that could not be made: for the prefix "qx" and the temporary directory
    // /tmp this gives /tmp/qxXXXXXX.
    return textOf(platform::temporaryDirectory() + "/" + prefix + "XXXXXX");
}

// Text for the output only, with quotes around the paths. What really runs is the argument list in
// runExtraction, so a changed switch has to be changed in both.
wxString extractionCommand(const wxString& folder)
{
    return "\"" + inFolder(folder, kPackageFile) + "\" /T:\"" + folder + "\" /C /Q";
}

long runExtraction(const wxString& folder)
{
    // The arguments are passed as separate strings, so the folder needs no quotes even when it
    // holds a space.
    return platform::runPackageProgram(bytesOf(inFolder(folder, kPackageFile)), {"/T:" + bytesOf(folder), "/C", "/Q"},
                                       false);
}

// Why a run of a stand-in program did not succeed.
wxString runFailure(long result)
{
    // -1 reads "could not be started", 2 reads "exited with status 2".
    return result == kNotStarted ? wxString("could not be started")
                                 : wxString::Format("exited with status %ld", result);
}

int writeCertificate(Application& app, const wxString& folder)
{
    const EmbeddedBlob& certificate = certificateBlob(app);
    return platform::writeNewFile(bytesOf(inFolder(folder, kCertificateFile)), certificate.data, certificate.size,
                                  kDataMode);
}

// One program step of the installation: the command line shown, the run,
// and the text that begins its error line.
struct InstallStep {
    wxString commandLine;
    // Gives 0 for success, else kNotStarted or the exit status. The command line above is never
    // executed, so it has to be kept in agreement with this call by hand.
    std::function<long()> run;
    wxString errorPrefix;
};

std::vector<InstallStep> programSteps(Application& app, const wxString& folder)
{
    const wxString product(kProduct);
    const wxString prefix = product + " driver install -> ";
    wxString certificate = inFolder(folder, kCertificateFile);
    bool usb3 = app.useUsb3Driver;
    // The order counts: the certificate is in the TrustedPublisher store before the driver
    // installer runs quietly, and the enumerator comes after the drivers. The functions capture
    // their strings and the flag by value, because they are called after this function has
    // returned.
    return {
        {"certutil -addstore -f \"TrustedPublisher\" \"" + certificate + "\"",
         [certificate] { return platform::runCertutilAddStore("TrustedPublisher", bytesOf(certificate)); },
         prefix + "Error"},
        {"\"" + inFolder(folder, "dpinsts.exe") + "\" /q /c",
         [folder] { return platform::runDriverInstaller(bytesOf(folder)); }, prefix + "Error"},
        {"\"" + inFolder(folder, "qxenum.exe") + "\"" + (usb3 ? " -3" : ""),
         [folder, usb3] { return platform::runBusEnumerator(bytesOf(folder), usb3); }, prefix + "Error"},
    };
}

// Shows the step's command line, runs it; a failure says which step and why.
bool runStep(Application& app, const InstallStep& step)
{
    // The command line is shown before the run, so the output already names the step while it is
    // still working.
    app.responseOutputter(wxString::Format("%s driver install -> %s", kProduct, step.commandLine));
    long result = step.run();
    if (result == 0)
        return true;
    // A failing driver installer gives a line that ends in: Error: "<folder>/dpinsts.exe" /q /c
    // exited with status 2.
    app.responseOutputter(step.errorPrefix + ": " + step.commandLine + " " + runFailure(result));
    return false;
}

// The steps of installDrivers after the work folder exists; false ends them.
bool installSteps(Application& app, const wxString& folder)
{
    app.responseOutputter(wxString::Format("%s driver install -> Extracting drivers", kProduct));
    if (int error = writeDriverPackage(app, folder)) {
        app.responseOutputter(wxString::Format("%s driver install -> Error %d", kProduct, error));
        return false;
    }
    // The package's own failure line carries no product name.
    if (!runStep(app, {extractionCommand(folder), [folder] { return runExtraction(folder); }, "-> Error"}))
        return false;
    // Must be on disk before programSteps, whose first step hands this file to certutil.
    if (int error = writeCertificate(app, folder)) {
        app.responseOutputter(wxString::Format("%s driver install -> Error %d", kProduct, error));
        return false;
    }
    // The first failing step ends the installation; the effects of the steps before it stay in
    // place.
    for (const InstallStep& step : programSteps(app, folder))
        if (!runStep(app, step))
            return false;
    app.responseOutputter(wxString::Format("%s driver install -> Success", kProduct));
    return true;
}

// Only installDrivers lets a failed removal change its outcome; the other callers ignore the
// result.
bool removeWorkFolder(const wxString& folder)
{
    return platform::removeFolderTree(bytesOf(folder));
}
} // namespace

int writeDriverPackage(Application& app, const wxString& folder)
{
    const EmbeddedBlob& package = packageBlob(app);
    return platform::writeNewFile(bytesOf(inFolder(folder, kPackageFile)), package.data, package.size, kProgramMode);
}

bool installOrUpgradeDrivers(bool runningAsService, Application& app, bool upgrade)
{
    app.responseOutputter(wxString::Format(
        upgrade ? "The %s drivers will be upgraded.\n\nPlease check the taskbar during this process, the "
                  "upgrade may need your authorization."
                : "The %s drivers will be installed.\n\nPlease check the taskbar during this process, the "
                  "installation may need your authorization.",
        kProduct));
    // The service path leaves before a folder is made here, since installDrivers makes and removes
    // its own.
    if (runningAsService)
        return installDrivers(app) == StartupState::kExitSucceeded;
    wxString folder;
    if (makeWorkFolder("qx", &folder) != platform::winerr::Success) {
        postMessageBox("Error making temporary directory for Drivers installation");
        return false;
    }
    bool installed = false;
    if (int error = writeDriverPackage(app, folder)) {
        postMessageBox(wxString::Format("Error %d extracting %s drivers for installation", error, kProduct));
    } else {
        // Without the /T and /C that runExtraction passes, the package is left to do the
        // installation itself. The run is waited for, so the folder can be removed afterwards.
        long result = platform::runPackageProgram(bytesOf(inFolder(folder, kPackageFile)), {"/Q"}, true);
        installed = result == 0;
        if (!installed)
            postMessageBox(wxString::Format("The %s driver package %s", kProduct, runFailure(result)));
    }
    // Reached after success and after both kinds of failure, so the folder does not outlive the
    // call.
    removeWorkFolder(folder);
    return installed;
}

void runEnumerator(Application& app)
{
    wxString folder;
    // This error is a platform code, worded by errorText; the one from writeDriverPackage below is
    // an errno value and is worded by strerror.
    if (uint32_t error = makeWorkFolder("qx", &folder)) {
        postMessageBox(wxString::Format("Running enumerator (1) failed, error 0x%08x (%s)", error, errorText(error)));
        return;
    }
    if (int error = writeDriverPackage(app, folder)) {
        postMessageBox(wxString::Format("Running enumerator (2) failed, error 0x%08x (%s)", error,
                                        wxString::FromUTF8(std::strerror(error))));
    } else if (runExtraction(folder) != 0) {
        // Each branch of this chain runs only when the steps before it succeeded. An enumerator
        // result of 0 enters no branch, so success shows nothing.
        postMessageBox("Error extracting driver files for enumeration");
    } else if (long result = platform::runBusEnumerator(bytesOf(folder), app.useUsb3Driver)) {
        // The stand-in returns only once its work is done: the folder is no
        // longer in use when it is removed below.
        if (result == kNotStarted) {
            // kNotStarted carries no reason, so the box reports the file-not-found code in its
            // place.
            uint32_t error = platform::winerr::FileNotFound;
            postMessageBox(
                wxString::Format("Running enumerator (1) failed, error 0x%08x (%s)", error, errorText(error)));
        } else {
            postMessageBox(wxString::Format("Running enumerator failed, the enumerator %s", runFailure(result)));
        }
    }
    removeWorkFolder(folder);
}

int installDrivers(Application& app)
{
    app.responseOutputter(wxString::Format("%s -> Driver Installation", kProduct));
    wxString folder;
    uint32_t error = makeWorkFolder("qxdrivers", &folder);
    // Goes out before the error is checked, so a failure is also preceded by a line with the path,
    // then in its pattern form.
    app.responseOutputter(wxString::Format("%s driver install -> Creating temporary directory %s", kProduct,
                                           error ? workFolderPattern("qxdrivers") : folder));
    if (error) {
        app.responseOutputter(wxString::Format("%s driver install --> Error: %s", kProduct, errorText(error)));
        return StartupState::kExitFailed;
    }
    bool installed = installSteps(app, folder);
    // Runs whether or not the steps succeeded. A folder that cannot be removed turns a finished
    // installation into a failed one, although the drivers stay installed.
    if (!removeWorkFolder(folder)) {
        app.responseOutputter(
            wxString::Format("%s driver install -> Error: the directory %s could not be removed", kProduct, folder));
        installed = false;
    }
    return installed ? StartupState::kExitSucceeded : StartupState::kExitFailed;
}

int extractDrivers(Application& app)
{
    wxString folder;
    if (makeWorkFolder("qx", &folder) != platform::winerr::Success) {
        app.responseOutputter(wxString::Format("Failed to create %s to extract drivers", workFolderPattern("qx")));
        return StartupState::kExitFailed;
    }
    // From here on the failure paths remove the folder, except when the package could not be
    // started or could not be deleted after extraction.
    if (int error = writeDriverPackage(app, folder)) {
        app.responseOutputter(wxString::Format("Drivers failed to be extracted, error %d", error));
        removeWorkFolder(folder);
        return StartupState::kExitFailed;
    }
    long result = runExtraction(folder);
    if (result == kNotStarted) {
        // The folder and the package stay, so that the person can finish by hand.
        app.responseOutputter(wxString::Format("Drivers were partially extracted to %s\nYou need to run "
                                               "qxdrivers.exe /T:\"%s\" /C /Q to complete the process.",
                                               folder, folder));
        return StartupState::kExitFailed;
    }
    if (result != 0) {
        app.responseOutputter(wxString::Format("Drivers failed to be extracted, the package %s", runFailure(result)));
        removeWorkFolder(folder);
        return StartupState::kExitFailed;
    }
    // Deletes the package so that only the extracted files remain. If that fails, the status is a
    // failure even though the files are there, and the folder is kept.
    if (::unlink(bytesOf(inFolder(folder, kPackageFile)).c_str()) != 0) {
        app.responseOutputter(wxString::Format("Drivers were extracted to %s, but %s could not be removed: %s", folder,
                                               kPackageFile, wxString::FromUTF8(std::strerror(errno))));
        return StartupState::kExitFailed;
    }
    app.responseOutputter(wxString::Format("Drivers were successfully extracted to %s", folder));
    return StartupState::kExitSucceeded;
}

bool DriverInstaller::installOrUpgradeDrivers(bool runningAsService, bool upgrade)
{
    // The leading :: is needed: without it the name finds this member, which takes no Application,
    // and the call does not compile.
    return ::installOrUpgradeDrivers(runningAsService, app, upgrade);
}

void DriverInstaller::runEnumerator()
{
    ::runEnumerator(app);
}
