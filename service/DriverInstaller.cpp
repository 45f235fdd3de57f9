/*
 * Extracts an embedded driver package into a work folder and runs outside programs from it, by one
 * of two routes. A service instance goes through installDrivers, which takes each step itself and
 * reports it as text; otherwise the package runs quietly as a whole and failures become message
 * boxes. runEnumerator shares the file and folder helpers but only extracts and enumerates. The
 * steps depend on their order: folder, package, extraction, then the programs that work in that
 * folder. Whoever makes a work folder removes it again once the programs have run or a step has
 * failed.
 */
#include "service/DriverInstaller.h"

#include "app/LocalApplication.h"
#include "app/events/ThreadEvents.h"
#include "core/driverlink/ClientDriver.h"
#include "foundation/Resources.h"
#include "payloads/MessageBoxEvent.h"
#include "platform/DeviceErrors.h"
#include "platform/DriverPrograms.h"
#include "platform/PlatformRoot.h"
#include "platform/TempFolder.h"

#include <wx/app.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>

namespace {
const char* const kProduct = ClientDriver::ProductName;
const char* const kPackageFile = "qxdrivers.exe";
const char* const kCertificateFile = "certificate.cer";
// Any other result of a program run, a non-zero one included, lets the next step go ahead.
constexpr long kNotStarted = -1;

void postMessageBox(const wxString& text)
{
    MessageBoxEvent box;
    box.text = text;
    box.style = MessageBoxEvent::StyleError;
    postThreadEventPayload(appObject(), EVT_ID_MESSAGE_BOX, box);
}

wxString inFolder(const wxString& folder, const wxString& name)
{
    return folder + "/" + name;
}

std::string bytesOf(const wxString& path)
{
    return std::string(path.utf8_str().data());
}

// One flag picks the package, the certificate and the enumerator's option, and it is read anew at
// each step; it must not change during an installation, or the parts would belong to different
// flavours.
const EmbeddedBlob& packageBlob(const LocalApplication& app)
{
    return embeddedDriverBlobs[app.useUsb3Driver ? kDriverPackageUsb3 : kDriverPackageUsb2];
}

const EmbeddedBlob& certificateBlob(const LocalApplication& app)
{
    return embeddedDriverBlobs[app.useUsb3Driver ? kDriverCertificateUsb3 : kDriverCertificateUsb2];
}

// A fresh private work folder ("qx" and a unique suffix): 0 or the error.
uint32_t makeWorkFolder(wxString* folder)
{
    std::string path;
    uint32_t error = platform::makePrivateTempFolder("qx", &path);
    if (error == platform::winerr::Success)
        *folder = wxString::FromUTF8(path.c_str());
    return error;
}

// Only the text shown to the user. runExtraction passes the same switches as separate arguments
// without the quotes, so for the folder /tmp/qx1 this gives /T:"/tmp/qx1" while the program
// receives /T:/tmp/qx1. A changed switch has to be changed in both.
wxString extractionCommand(const wxString& folder)
{
    return "\"" + inFolder(folder, kPackageFile) + "\" /T:\"" + folder + "\" /C /Q";
}

long runExtraction(const wxString& folder)
{
    return platform::runDriverPackage(bytesOf(inFolder(folder, kPackageFile)),
                                      {"/T:" + bytesOf(folder), "/C", "/Q"});
}

wxString errorText(uint32_t code)
{
    return wxString::FromUTF8(platform::windowsErrorText(code).c_str());
}

// The folder of the step-by-step installation: one fixed name, kept under
// the platform root (owner-only), so that no other account can prepare it.
wxString fixedWorkFolder()
{
    std::string path = platform::platformPath("work/qxdrivers");
    if (path.empty())
        wxLogError("%s", wxString::FromUTF8(platform::platformRootError().c_str()));
    return wxString::FromUTF8(path.c_str());
}

bool writeCertificate(LocalApplication& app, const wxString& folder, int* error)
{
    wxFile file;
    if (!file.Create(inFolder(folder, kCertificateFile), true, wxS_IRUSR | wxS_IWUSR)) {
        *error = file.GetLastError();
        return false;
    }
    const EmbeddedBlob& certificate = certificateBlob(app);
    file.Write(certificate.data, certificate.size);
    file.Close();
    return true;
}

// The steps of installDrivers after the work folder exists; false ends them.
bool installSteps(LocalApplication& app, const wxString& folder)
{
    // Each step is announced before it runs, so the last announcement before an error names the
    // step that failed.
    app.responseOutputter(wxString::Format("%s driver install -> Extracting drivers", kProduct));
    if (int error = writeDriverPackage(app, folder)) {
        app.responseOutputter(wxString::Format("%s driver install -> Error %d", kProduct, error));
        return false;
    }
    app.responseOutputter(wxString::Format("%s driver install -> %s", kProduct, extractionCommand(folder)));
    if (runExtraction(folder) == kNotStarted) {
        app.responseOutputter("-> Error");
        return false;
    }
    int error = 0;
    if (!writeCertificate(app, folder, &error)) {
        app.responseOutputter(wxString::Format("%s driver install -> Error %d", kProduct, error));
        return false;
    }
    wxString certificate = inFolder(folder, kCertificateFile);
    app.responseOutputter(wxString::Format("%s driver install -> certutil -addstore -f \"TrustedPublisher\" \"%s\"",
                                           kProduct, certificate));
    // The certificate goes into the store before the driver installer runs, since Windows looks
    // for a driver's publisher there when it installs the driver.
    if (platform::runCertutilAddStore("TrustedPublisher", bytesOf(certificate)) == kNotStarted) {
        app.responseOutputter(wxString::Format("%s driver install -> Error", kProduct));
        return false;
    }
    app.responseOutputter(wxString::Format("%s driver install -> \"%s\" /q /c", kProduct,
                                           inFolder(folder, "dpinsts.exe")));
    if (platform::runDriverInstaller(bytesOf(folder)) == kNotStarted) {
        app.responseOutputter(wxString::Format("%s driver install -> Error", kProduct));
        return false;
    }
    app.responseOutputter(wxString::Format("%s driver install -> \"%s\"%s", kProduct,
                                           inFolder(folder, "qxenum.exe"), app.useUsb3Driver ? " -3" : ""));
    if (platform::runBusEnumerator(bytesOf(folder), app.useUsb3Driver) == kNotStarted) {
        app.responseOutputter(wxString::Format("%s driver install -> Error", kProduct));
        return false;
    }
    app.responseOutputter(wxString::Format("%s driver install -> Success", kProduct));
    return true;
}
} // namespace

int writeDriverPackage(LocalApplication& app, const wxString& folder)
{
    wxFile file;
    // Zero means success to the callers, so a failed create without a recorded code is returned as
    // EIO.
    if (!file.Create(inFolder(folder, kPackageFile), true, wxS_IRUSR | wxS_IWUSR))
        return file.GetLastError() ? file.GetLastError() : EIO;
    const EmbeddedBlob& package = packageBlob(app);
    size_t written = file.Write(package.data, package.size);
    // A short write is a failure too: if 600 of 1000 bytes were written and no code was recorded,
    // the result is EIO. The code is taken before Close.
    int error = written == package.size ? 0 : (file.GetLastError() ? file.GetLastError() : EIO);
    file.Close();
    return error;
}

bool installOrUpgradeDrivers(const ClientDriver& link, LocalApplication& app, bool upgrade)
{
    app.responseOutputter(wxString::Format(
        upgrade ? "The %s drivers will be upgraded.\n\nPlease check the taskbar during this process, the "
                  "upgrade may need your authorization."
                : "The %s drivers will be installed.\n\nPlease check the taskbar during this process, the "
                  "installation may need your authorization.",
        kProduct));
    if (link.isRunningAsService()) {
        // The steps' outcome reaches only the response output, so the true returned here does not
        // say that they succeeded.
        installDrivers(app);
        return true;
    }
    wxString folder;
    if (makeWorkFolder(&folder) != platform::winerr::Success) {
        postMessageBox("Error making temporary directory for Drivers installation");
        return false;
    }
    bool started = false;
    if (int error = writeDriverPackage(app, folder))
        postMessageBox(wxString::Format("Error %d extracting %s drivers for installation", error, kProduct));
    else
        started = platform::runDriverPackage(bytesOf(inFolder(folder, kPackageFile)), {"/Q"}) != kNotStarted;
    // Reached after a failed write as well as after a run, so the folder goes away in both cases.
    platform::removeFolderTree(bytesOf(folder));
    return started;
}

void runEnumerator(LocalApplication& app)
{
    wxString folder;
    if (uint32_t error = makeWorkFolder(&folder)) {
        postMessageBox(wxString::Format("Running enumerator (1) failed, error 0x%08x (%s)", error, errorText(error)));
        return;
    }
    // The failures form one else-if chain, so at most one message appears and the removal at the
    // end is still reached. writeDriverPackage returns an errno value, hence strerror here, while
    // makeWorkFolder returns a Windows code for errorText.
    if (int error = writeDriverPackage(app, folder)) {
        postMessageBox(wxString::Format("Running enumerator (2) failed, error 0x%08x (%s)", error,
                                        wxString::FromUTF8(std::strerror(error))));
    } else if (runExtraction(folder) == kNotStarted) {
        postMessageBox("Error extracting driver files for enumeration");
    } else if (platform::runBusEnumerator(bytesOf(folder), app.useUsb3Driver) == kNotStarted) {
        uint32_t error = platform::winerr::FileNotFound;
        postMessageBox(wxString::Format("Running enumerator (1) failed, error 0x%08x (%s)", error, errorText(error)));
    }
    platform::removeFolderTree(bytesOf(folder));
}

void installDrivers(LocalApplication& app)
{
    app.responseOutputter(wxString::Format("%s -> Driver Installation", kProduct));
    wxString folder = fixedWorkFolder();
    app.responseOutputter(wxString::Format("%s driver install -> Creating temporary directory %s", kProduct, folder));
    // The name is fixed, so files from an interrupted run may still be there; they must not mix
    // with the new ones, and Mkdir would fail on an existing folder.
    if (wxFileName::DirExists(folder)) {
        app.responseOutputter(wxString::Format("%s driver install -> Removing stale directory %s", kProduct, folder));
        platform::removeFolderTree(bytesOf(folder));
    }
    if (!wxFileName::Mkdir(folder, wxS_IRUSR | wxS_IWUSR | wxS_IXUSR)) {
        app.responseOutputter(wxString::Format("%s driver install --> Error", kProduct));
        return;
    }
    // The result is not needed: installSteps has already reported a failure, and the folder is
    // removed either way.
    installSteps(app, folder);
    platform::removeFolderTree(bytesOf(folder));
}

bool DriverInstaller::installOrUpgradeDrivers(const ClientDriver& link, bool upgrade)
{
    // The leading :: selects the free function; the plain name would find this member.
    return ::installOrUpgradeDrivers(link, app, upgrade);
}

void DriverInstaller::runEnumerator()
{
    ::runEnumerator(app);
}
