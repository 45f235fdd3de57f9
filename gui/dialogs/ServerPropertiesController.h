#pragma once
// The properties of one server connection, shown modally: name, version,
// state, address, time connected, connection id, network interface, serial
// and the ignored-devices link; from it the server is renamed, the latency
// statistics, the ignored devices or the server's administration opened.
// While it is open a new server name shows at once and the closing of the
// connection ends the dialog.
//
// The constructor takes the tree's copy of the server item (any type with
// the fields of a ConnectionEvent, such as the tree's connection item data),
// runs the dialog to its end and returns.

#include "contract/EventBindings.h"

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <memory>

class Application;
class wxHyperlinkEvent;
class wxTextCtrl;
class wxTimer;
class wxTimerEvent;

class ServerPropertiesController : public wxObject {
public:
    // What the dialog shows of the server item.
    struct Server {
        wxString serverSerial;
        wxString serverName;
        wxString host;
        wxString interfaceName;
        uint32_t port = 0;
        uint8_t serverMajor = 0;
        uint8_t serverMinor = 0;
        uint8_t serverRevision = 0;
        bool error = false;
        bool secure = false;
        bool remoteAdmin = false;
        bool farlinkAvailable = false;
        uint16_t connectionId = 0;
        int32_t state = 0;
        // Seconds since 1970 UTC as the connection recorded them; 0 or less: not known.
        int64_t connectedTime = 0;
        std::array<uint8_t, 16> transportId{};
        std::array<uint8_t, 16> farlinkId{};
    };

    template <class Item>
    static Server serverOf(const Item& item);

    template <class Item>
    ServerPropertiesController(Application* application, wxWindow* parent, const Item& item)
        : ServerPropertiesController(application, parent, serverOf(item), 0)
    { }
    ~ServerPropertiesController() override;
    ServerPropertiesController(const ServerPropertiesController&) = delete;
    ServerPropertiesController& operator=(const ServerPropertiesController&) = delete;

    // The texts of the connection fields, as the dialog shows them.
    static wxString stateText(const Server& server);
    static wxString versionText(const Server& server);
    // Empty while the connect time is not known; never below 0 seconds.
    static wxString connectedForText(int64_t connectedTime, int64_t now);
    static wxString addressText(const Server& server, const wxString& peerAddress, const wxString& peerTls);
    static bool offersIgnoredDevices(const Server& server);

private:
    ServerPropertiesController(Application* application, wxWindow* parent, const Server& server, int);

    bool findControls();
    void bindControls();
    void fillConnectionFields(Application* application);
    void fillServerFields(const wxString& name);
    void showConnectedFor();
    void endDialog();

    void handleTimer(wxTimerEvent& event);
    void handleCloseButtonClick(wxCommandEvent& event);
    void handleConfigureButtonClick(wxCommandEvent& event);
    void handleRenameServerLinkClick(wxHyperlinkEvent& event);
    void handleLatencyLinkClick(wxHyperlinkEvent& event);
    void handleManageIgnoresLinkClick(wxHyperlinkEvent& event);
    void handleInertLinkClick(wxHyperlinkEvent& event);
    void handleServerConfigChanged(wxThreadEvent& event, const ServerConfigChangedEvent& changed);
    void handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connection);
    void handleFarlinkTimeout();

    wxDialog dialog;
    std::unique_ptr<wxTimer> connectedForTimer;
    const Server server;
    bool isServiceGui = false;
    wxString serverName;
    EventBindings threadEvents;

    struct Controls;
    std::unique_ptr<Controls> controls;
};

template <class Item>
ServerPropertiesController::Server ServerPropertiesController::serverOf(const Item& item)
{
    Server s;
    s.serverSerial = item.serverSerial;
    s.serverName = item.serverName;
    s.host = item.host;
    s.interfaceName = item.interfaceName;
    s.port = static_cast<uint32_t>(item.port);
    s.serverMajor = item.serverMajor;
    s.serverMinor = item.serverMinor;
    s.serverRevision = item.serverRevision;
    s.error = item.error;
    s.secure = item.secure;
    s.remoteAdmin = item.remoteAdmin;
    s.farlinkAvailable = item.farlinkAvailable;
    s.connectionId = item.connectionId;
    s.state = static_cast<int32_t>(item.state);
    s.connectedTime = static_cast<int64_t>(item.connectedTime);
    for (size_t i = 0; i < s.transportId.size(); ++i) {
        s.transportId[i] = item.transportId[i];
        s.farlinkId[i] = item.farlinkId[i];
    }
    return s;
}
