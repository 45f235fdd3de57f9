#pragma once
// The thread events that the service GUI hands to the service with "EVT":
// the requests of its window that the service acts on. The service takes an
// injected event only for these ids, so another process cannot post the
// engine's internal events (a shutdown step, a bind answer, a driver
// command) through the pipe.

#include "contract/ThreadEvents.h"

#include <algorithm>
#include <iterator>

inline constexpr int kEvtForwardedIds[] = {
    EVT_ID_TEXT_COMMAND,
    EVT_ID_STOP_USING_DEVICE,
    EVT_ID_STOP_USING_DEVICE_REQUEST,
    EVT_ID_USE_DEVICE,
    EVT_ID_PRESAVED_PASSWORD,
    EVT_ID_IGNORE_DEVICE,
    EVT_ID_CUSTOM_DEVICE_EVENT,
    EVT_ID_SET_DEVICE_NICKNAME_REQUEST,
    EVT_ID_TOGGLE_AUTO_USE_HUB,
    EVT_ID_TOGGLE_AUTO_USE_PORT,
    EVT_ID_TOGGLE_AUTO_USE_DEVICE,
    EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT,
    EVT_ID_RENAME_SERVER_REQUEST,
    EVT_ID_SEND_DEVICE_PASSWORD,
    EVT_ID_LIST_IGNORED_DEVICES,
    EVT_ID_UNIGNORE_DEVICE,
    EVT_ID_MANUAL_HUB_ADD,
    EVT_ID_MANUAL_HUB_REMOVE,
    EVT_ID_FARLINK_HUB_ADD,
    EVT_ID_FARLINK_HUB_REMOVE,
    EVT_ID_ADD_REVERSE_CLIENT,
    EVT_ID_REMOVE_REVERSE_CLIENT,
};

inline bool isEvtForwardedId(int id)
{
    return std::find(std::begin(kEvtForwardedIds), std::end(kEvtForwardedIds), id) != std::end(kEvtForwardedIds);
}
