#pragma once
// Program-wide numbering of the work items that cross threads. The numbers are
// part of the external form (the pipe's "EVT" command carries them as
// "eventId"), so a number never changes meaning.

#include <wx/event.h>
#include <wx/any.h>

#include <string>

#include <wx/app.h>

// The application object on which every thread event is queued and bound.
// wxTheApp would cast it to the windowed application class, which the
// service's console application is not; this asks for the common base.
inline wxAppConsole* appObject()
{
    return wxAppConsole::GetInstance();
}

enum EventId : int {
    EVT_ID_PORT_POWER_REQUEST = 1,
    EVT_ID_DEVICE_COMMAND_REQUEST = 2,
    EVT_ID_REMOVE_DEVICE_HOOK = 3,
    EVT_ID_DEBUG_MODE_NOTIFY = 4,
    EVT_ID_DEBUG_MODE_REQUEST = 5,
    EVT_ID_DRIVER_DEBUG_LEVEL = 6,
    EVT_ID_CONNECTION_DEBUG_LEVEL = 7,
    EVT_ID_TREE_ROOT_LABEL = 8,
    EVT_ID_DISABLE_AUTO_FIND = 10,
    EVT_ID_LOOKUP_STATE_CHANGED = 12,
    EVT_ID_REFRESH_LOOKUPS = 13,
    EVT_ID_CONNECTION_EVENT = 14,
    EVT_ID_DEVICE_EVENT = 15,
    EVT_ID_USE_DEVICE_REQUEST = 16,
    EVT_ID_STOP_USING_DEVICE_REQUEST = 17,
    EVT_ID_RENAME_SERVER_REQUEST = 18,
    EVT_ID_LOOKUP_STATE_CONTROL = 20,
    EVT_ID_MANUAL_HUB_ADD = 21,
    EVT_ID_MANUAL_HUB_REMOVE = 22,
    EVT_ID_FARLINK_HUB_ADD = 23,
    EVT_ID_FARLINK_HUB_REMOVE = 24,
    EVT_ID_SET_DEVICE_NICKNAME_REQUEST = 25,
    EVT_ID_SET_DEVICE_NICKNAME = 26,
    EVT_ID_LIST_MESSAGE_BOX = 27,
    EVT_ID_MESSAGE_BOX = 28,
    EVT_ID_APP_EXIT_REQUEST = 29,
    EVT_ID_CLOSE_CONNECTION = 31,
    EVT_ID_STOP_ALL_CONNECTIONS = 32,
    EVT_ID_ALL_CONNECTIONS_STOPPED = 33,
    EVT_ID_SHUTDOWN = 34,
    EVT_ID_DRIVER_SHUTDOWN = 35,
    EVT_ID_SHOW_ABOUT = 36,
    EVT_ID_SHOW_MAIN_WINDOW = 37,
    EVT_ID_SHOW_MAIN_FRAME = 38,
    EVT_ID_SERVER_CONFIG_CHANGED = 39,
    EVT_ID_LOG_ITEM = 40,
    EVT_ID_SHOW_LOG_VIEWER = 41,
    EVT_ID_SHOW_STATISTICS = 42,
    EVT_ID_CLEAR_LOG = 43,
    EVT_ID_LOG_VIEWER_CLEAR = 44,
    EVT_ID_LOG_VIEWER_SCROLL_TO_END = 45,
    EVT_ID_BIND_ACK = 46,
    EVT_ID_UNBIND_ACK = 47,
    EVT_ID_SET_AUTO_FIND = 48,
    EVT_ID_TOGGLE_AUTO_USE_ALL = 49,
    EVT_ID_TOGGLE_AUTO_USE_HUB = 50,
    EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT = 51,
    EVT_ID_TOGGLE_AUTO_USE_DEVICE = 52,
    EVT_ID_TOGGLE_AUTO_USE_PORT = 53,
    EVT_ID_AUTO_USE_DEVICE_PORT_BY_ADDRESS = 54,
    EVT_ID_AUTO_USE_DEVICE_BY_ADDRESS = 55,
    EVT_ID_AUTO_USE_HUB_BY_NAME = 56,
    EVT_ID_AUTO_USE_PORT_BY_ADDRESS = 57,
    EVT_ID_USE_DEVICE = 58,
    EVT_ID_STOP_USING_DEVICE = 59,
    EVT_ID_SET_REVERSE_LOOKUP = 60,
    EVT_ID_SET_SSL_REVERSE_LOOKUP = 61,
    EVT_ID_CLOSE_ALL_CONNECTIONS = 62,
    EVT_ID_TEXT_COMMAND = 63,
    EVT_ID_DRIVER_TEXT_COMMAND = 64,
    EVT_ID_REQUEST_SERVER_ADMIN = 65,
    EVT_ID_START_SERVER_ADMIN = 66,
    EVT_ID_REMOTE_EXEC_REQUEST = 67,
    EVT_ID_REMOTE_EXEC_RESPONSE = 68,
    EVT_ID_SET_ADMIN_PASSWORD = 71,
    EVT_ID_DEVICE_PASSWORD_NEEDED = 72,
    EVT_ID_IGNORE_DEVICE = 73,
    EVT_ID_IGNORE_DEVICE_REQUEST = 74,
    EVT_ID_ADD_REVERSE_CLIENT = 75,
    EVT_ID_REMOVE_REVERSE_CLIENT = 76,
    EVT_ID_LIST_REVERSE_CLIENTS = 77,
    EVT_ID_LIST_REVERSE_CLIENTS_ACK = 78,
    EVT_ID_SET_TRACE_MESSAGES = 79,
    EVT_ID_REQUEST_DEVICE_PASSWORD = 80,
    EVT_ID_SEND_DEVICE_PASSWORD = 81,
    EVT_ID_PRESAVED_PASSWORD = 82,
    EVT_ID_GET_SSL_PASSWORD = 83,
    EVT_ID_CUSTOM_DEVICE_EVENT = 84,
    EVT_ID_RENAME_SERVER_BY_HOST_PORT = 85,
    EVT_ID_CLEAR_AUTO_USE = 86,
    EVT_ID_STOP_USING_ALL = 87,
    EVT_ID_STOP_USING_ALL_LOCAL = 88,
    EVT_ID_PORT_POWER = 89,
    EVT_ID_INSTALL_SERVICE_REQUEST = 90,
    EVT_ID_IPC_REQUEST = 91,
    EVT_ID_CREATE_PROTOCOL_HANDLER = 92,
    EVT_ID_LATENCY_STATISTIC = 93,
    EVT_ID_TOGGLE_FARLINK = 95,
    EVT_ID_START_MANUAL_HUBS = 96,
    EVT_ID_QUALIFIED_ADDRESS_NOTICE = 98,
    EVT_ID_FARLINK_STATUS_REQUEST = 99,
    EVT_ID_HOTKEYS_CHANGED = 100,
    EVT_ID_SHOW_MANAGE_IGNORES = 101,
    EVT_ID_LIST_IGNORED_DEVICES = 102,
    EVT_ID_IGNORED_DEVICES_LIST = 103,
    EVT_ID_UNIGNORE_DEVICE = 104,
    // The main window names 38 after what its only handler does.
    EVT_ID_HIDE_MAIN_FRAME = 38,
};

constexpr int EVT_ID_FIRST = 1;
constexpr int EVT_ID_LAST = 104;

// The EVT_ID_ name of an id, or nullptr for a number that names nothing.
const char* eventIdName(int id);

// Posting: the event is built here, handed to the target's queue and
// delivered later on the main thread; posting never waits and never runs a
// handler inline. The target is the application object.
void postThreadEvent(wxEvtHandler* target, int id);
void postThreadEventInt(wxEvtHandler* target, int id, int value);
void postThreadEventString(wxEvtHandler* target, int id, const wxString& text);

template <class Payload>
void postThreadEventPayload(wxEvtHandler* target, int id, const Payload& payload)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetPayload(payload);
    wxQueueEvent(target, event);
}

// Whether the event carries a payload of exactly this class. The pipe's "EVT"
// command can post any id with any serialisable payload, so handlers test
// before they read.
template <class Payload>
bool eventHasPayload(const wxThreadEvent& event);

// Copies the payload out when it is of the expected class; logs through the
// assertion channel and returns false otherwise.
template <class Payload>
bool readEventPayload(const wxThreadEvent& event, Payload& out);

namespace thread_event_detail {
// wxThreadEvent keeps its payload in a protected member; a member pointer
// taken through a derived class reaches it without copying the event.
struct PayloadAccess : wxThreadEvent {
    static const wxAny& payloadOf(const wxThreadEvent& event)
    {
        return event.*(&PayloadAccess::m_payload);
    }
};
void reportPayloadMismatch(int id);
} // namespace thread_event_detail

template <class Payload>
bool eventHasPayload(const wxThreadEvent& event)
{
    const wxAny& any = thread_event_detail::PayloadAccess::payloadOf(event);
    return !any.IsNull() && any.CheckType<Payload>();
}

template <class Payload>
bool readEventPayload(const wxThreadEvent& event, Payload& out)
{
    if (!eventHasPayload<Payload>(event)) {
        thread_event_detail::reportPayloadMismatch(event.GetId());
        return false;
    }
    out = event.GetPayload<Payload>();
    return true;
}
