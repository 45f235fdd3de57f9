/*
 * Queues numbered wxEVT_THREAD events on a target and translates their numbers into names. A
 * poster creates the event on the heap, fills it and queues it; the handler bound to that id runs
 * later, when the target's event loop reaches it, so posting returns before the work is done. The
 * name table plays no part in posting: an id without a row is queued like the rest. A payload of
 * the wrong class is reported by an assertion.
 */
#include "app/events/ThreadEvents.h"

#include <wx/debug.h>

#include <map>

namespace {
// The local static is built once, on the first call, even when several threads arrive together,
// and is not changed afterwards, so lookups need no lock. The numbers are the ids that events
// carry, so a row has to change together with its id. Of two rows with the same number the map
// would silently keep just one.
const std::map<int, const char*>& idNames()
{
    static const std::map<int, const char*> names = {
    {1, "EVT_ID_PORT_POWER_REQUEST"},
    {2, "EVT_ID_DEVICE_COMMAND_REQUEST"},
    {3, "EVT_ID_REMOVE_DEVICE_HOOK"},
    {4, "EVT_ID_DEBUG_MODE_NOTIFY"},
    {5, "EVT_ID_DEBUG_MODE_REQUEST"},
    {6, "EVT_ID_DRIVER_DEBUG_LEVEL"},
    {7, "EVT_ID_CONNECTION_DEBUG_LEVEL"},
    {8, "EVT_ID_TREE_ROOT_LABEL"},
    {10, "EVT_ID_DISABLE_AUTO_FIND"},
    {12, "EVT_ID_LOOKUP_STATE_CHANGED"},
    {13, "EVT_ID_REFRESH_LOOKUPS"},
    {14, "EVT_ID_CONNECTION_EVENT"},
    {15, "EVT_ID_DEVICE_EVENT"},
    {16, "EVT_ID_USE_DEVICE_REQUEST"},
    {17, "EVT_ID_STOP_USING_DEVICE_REQUEST"},
    {18, "EVT_ID_RENAME_SERVER_REQUEST"},
    {20, "EVT_ID_LOOKUP_STATE_CONTROL"},
    {21, "EVT_ID_MANUAL_HUB_ADD"},
    {22, "EVT_ID_MANUAL_HUB_REMOVE"},
    {23, "EVT_ID_FARLINK_HUB_ADD"},
    {24, "EVT_ID_FARLINK_HUB_REMOVE"},
    {25, "EVT_ID_SET_DEVICE_NICKNAME_REQUEST"},
    {26, "EVT_ID_SET_DEVICE_NICKNAME"},
    {27, "EVT_ID_LIST_MESSAGE_BOX"},
    {28, "EVT_ID_MESSAGE_BOX"},
    {29, "EVT_ID_APP_EXIT_REQUEST"},
    {31, "EVT_ID_CLOSE_CONNECTION"},
    {32, "EVT_ID_STOP_ALL_CONNECTIONS"},
    {33, "EVT_ID_ALL_CONNECTIONS_STOPPED"},
    {34, "EVT_ID_SHUTDOWN"},
    {35, "EVT_ID_DRIVER_SHUTDOWN"},
    {36, "EVT_ID_SHOW_ABOUT"},
    {37, "EVT_ID_SHOW_MAIN_WINDOW"},
    {38, "EVT_ID_SHOW_MAIN_FRAME"},
    {39, "EVT_ID_SERVER_CONFIG_CHANGED"},
    {40, "EVT_ID_LOG_ITEM"},
    {41, "EVT_ID_SHOW_LOG_VIEWER"},
    {42, "EVT_ID_SHOW_STATISTICS"},
    {43, "EVT_ID_CLEAR_LOG"},
    {44, "EVT_ID_LOG_VIEWER_CLEAR"},
    {45, "EVT_ID_LOG_VIEWER_SCROLL_TO_END"},
    {46, "EVT_ID_BIND_ACK"},
    {47, "EVT_ID_UNBIND_ACK"},
    {48, "EVT_ID_SET_AUTO_FIND"},
    {49, "EVT_ID_TOGGLE_AUTO_USE_ALL"},
    {50, "EVT_ID_TOGGLE_AUTO_USE_HUB"},
    {51, "EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT"},
    {52, "EVT_ID_TOGGLE_AUTO_USE_DEVICE"},
    {53, "EVT_ID_TOGGLE_AUTO_USE_PORT"},
    {54, "EVT_ID_AUTO_USE_DEVICE_PORT_BY_ADDRESS"},
    {55, "EVT_ID_AUTO_USE_DEVICE_BY_ADDRESS"},
    {56, "EVT_ID_AUTO_USE_HUB_BY_NAME"},
    {57, "EVT_ID_AUTO_USE_PORT_BY_ADDRESS"},
    {58, "EVT_ID_USE_DEVICE"},
    {59, "EVT_ID_STOP_USING_DEVICE"},
    {60, "EVT_ID_SET_REVERSE_LOOKUP"},
    {61, "EVT_ID_SET_SSL_REVERSE_LOOKUP"},
    {62, "EVT_ID_CLOSE_ALL_CONNECTIONS"},
    {63, "EVT_ID_TEXT_COMMAND"},
    {64, "EVT_ID_DRIVER_TEXT_COMMAND"},
    {65, "EVT_ID_REQUEST_SERVER_ADMIN"},
    {66, "EVT_ID_START_SERVER_ADMIN"},
    {67, "EVT_ID_REMOTE_EXEC_REQUEST"},
    {68, "EVT_ID_REMOTE_EXEC_RESPONSE"},
    {71, "EVT_ID_SET_ADMIN_PASSWORD"},
    {72, "EVT_ID_DEVICE_PASSWORD_NEEDED"},
    {73, "EVT_ID_IGNORE_DEVICE"},
    {74, "EVT_ID_IGNORE_DEVICE_REQUEST"},
    {75, "EVT_ID_ADD_REVERSE_CLIENT"},
    {76, "EVT_ID_REMOVE_REVERSE_CLIENT"},
    {77, "EVT_ID_LIST_REVERSE_CLIENTS"},
    {78, "EVT_ID_LIST_REVERSE_CLIENTS_ACK"},
    {79, "EVT_ID_SET_TRACE_MESSAGES"},
    {80, "EVT_ID_REQUEST_DEVICE_PASSWORD"},
    {81, "EVT_ID_SEND_DEVICE_PASSWORD"},
    {82, "EVT_ID_PRESAVED_PASSWORD"},
    {83, "EVT_ID_GET_SSL_PASSWORD"},
    {84, "EVT_ID_CUSTOM_DEVICE_EVENT"},
    {85, "EVT_ID_RENAME_SERVER_BY_HOST_PORT"},
    {86, "EVT_ID_CLEAR_AUTO_USE"},
    {87, "EVT_ID_STOP_USING_ALL"},
    {88, "EVT_ID_STOP_USING_ALL_LOCAL"},
    {89, "EVT_ID_PORT_POWER"},
    {90, "EVT_ID_INSTALL_SERVICE_REQUEST"},
    {91, "EVT_ID_IPC_REQUEST"},
    {92, "EVT_ID_CREATE_PROTOCOL_HANDLER"},
    {93, "EVT_ID_LATENCY_STATISTIC"},
    {95, "EVT_ID_TOGGLE_FARLINK"},
    {96, "EVT_ID_START_MANUAL_HUBS"},
    {98, "EVT_ID_QUALIFIED_ADDRESS_NOTICE"},
    {99, "EVT_ID_FARLINK_STATUS_REQUEST"},
    {100, "EVT_ID_HOTKEYS_CHANGED"},
    {101, "EVT_ID_SHOW_MANAGE_IGNORES"},
    {102, "EVT_ID_LIST_IGNORED_DEVICES"},
    {103, "EVT_ID_IGNORED_DEVICES_LIST"},
    {104, "EVT_ID_UNIGNORE_DEVICE"},
    };
    return names;
}
} // namespace

// An id without a row, such as 9 or 30, gives nullptr, so a caller must test the result before
// printing it. The names are string literals and stay valid until the program ends.
const char* eventIdName(int id)
{
    const auto& names = idNames();
    auto it = names.find(id);
    return it == names.end() ? nullptr : it->second;
}

void postThreadEvent(wxEvtHandler* target, int id)
{
    // wxQueueEvent may be called from any thread and takes ownership, so the event must come from
    // new and is not deleted here. The target must not be null.
    wxQueueEvent(target, new wxThreadEvent(wxEVT_THREAD, id));
}

void postThreadEventInt(wxEvtHandler* target, int id, int value)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    // The value is set before queuing because, once queued, the event may already be handled and
    // deleted on another thread.
    event->SetInt(value);
    wxQueueEvent(target, event);
}

void postThreadEventString(wxEvtHandler* target, int id, const wxString& text)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    // The order matters here as it does for the number: after wxQueueEvent this pointer must not
    // be used again.
    event->SetString(text);
    wxQueueEvent(target, event);
}

namespace thread_event_detail {
void reportPayloadMismatch(int id)
{
    // wxFAIL_MSG does nothing in builds with the toolkit's assertions turned off. Where it does
    // report, control can still come back to the caller, which must then manage without the
    // payload.
    wxFAIL_MSG(wxString::Format("thread event %d carries a payload of another class", id));
}
} // namespace thread_event_detail
