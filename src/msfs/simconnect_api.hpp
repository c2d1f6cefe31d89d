#pragma once

// Windows only: the part of SimConnect's C interface the client uses, declared from the public
// API reference (the functions are looked up in SimConnect.dll at run time, so no import
// library or header of the simulator's kit is needed). The structures are packed, as the
// library lays them out.

#include <windows.h>

#include <cstddef>

namespace panelora::msfs::api {

using DataDefinitionId = DWORD;
using DataRequestId = DWORD;
using ClientEventId = DWORD;
using ObjectId = DWORD;

inline constexpr ObjectId OBJECT_ID_USER = 0;
inline constexpr DWORD UNUSED = 0xFFFFFFFF;

enum DataType : DWORD {
    DATATYPE_INVALID = 0,
    DATATYPE_INT32 = 1,
    DATATYPE_INT64 = 2,
    DATATYPE_FLOAT32 = 3,
    DATATYPE_FLOAT64 = 4,
    DATATYPE_STRING8 = 5,
    DATATYPE_STRING32 = 6,
    DATATYPE_STRING64 = 7,
    DATATYPE_STRING128 = 8,
    DATATYPE_STRING256 = 9,
};

enum Period : DWORD {
    PERIOD_NEVER = 0,
    PERIOD_ONCE = 1,
    PERIOD_VISUAL_FRAME = 2,
    PERIOD_SIM_FRAME = 3,
    PERIOD_SECOND = 4,
};

inline constexpr DWORD DATA_REQUEST_FLAG_CHANGED = 0x1;
inline constexpr DWORD GROUP_PRIORITY_HIGHEST = 1;
inline constexpr DWORD EVENT_FLAG_GROUPID_IS_PRIORITY = 0x10;

enum RecvId : DWORD {
    RECV_ID_NULL = 0,
    RECV_ID_EXCEPTION = 1,
    RECV_ID_OPEN = 2,
    RECV_ID_QUIT = 3,
    RECV_ID_EVENT = 4,
    RECV_ID_SIMOBJECT_DATA = 8,
};

#pragma pack(push, 1)
struct Recv {
    DWORD dwSize;
    DWORD dwVersion;
    DWORD dwID;
};

struct RecvException : Recv {
    DWORD dwException;
    DWORD dwSendID;
    DWORD dwIndex;
};

struct RecvSimobjectData : Recv {
    DWORD dwRequestID;
    DWORD dwObjectID;
    DWORD dwDefineID;
    DWORD dwFlags;
    DWORD dwentrynumber;
    DWORD dwoutof;
    DWORD dwDefineCount;
    DWORD dwData;  // the first of the data's bytes
};
#pragma pack(pop)

// Where a data message's values begin.
inline constexpr std::size_t SIMOBJECT_DATA_HEADER_SIZE = sizeof(RecvSimobjectData) - sizeof(DWORD);

// Signatures of the library's functions (every one returns an HRESULT).
using OpenFn = HRESULT(__stdcall*)(HANDLE* handle, LPCSTR name, HWND window, DWORD user_event,
                                   HANDLE event, DWORD config_index);
using CloseFn = HRESULT(__stdcall*)(HANDLE handle);
using AddToDataDefinitionFn = HRESULT(__stdcall*)(HANDLE handle, DataDefinitionId define,
                                                  const char* datum_name, const char* units_name,
                                                  DWORD datum_type, float epsilon, DWORD datum_id);
using RequestDataOnSimObjectFn = HRESULT(__stdcall*)(HANDLE handle, DataRequestId request,
                                                     DataDefinitionId define, ObjectId object,
                                                     DWORD period, DWORD flags, DWORD origin,
                                                     DWORD interval, DWORD limit);
using SetDataOnSimObjectFn = HRESULT(__stdcall*)(HANDLE handle, DataDefinitionId define,
                                                 ObjectId object, DWORD flags, DWORD array_count,
                                                 DWORD unit_size, void* data);
using MapClientEventToSimEventFn = HRESULT(__stdcall*)(HANDLE handle, ClientEventId event,
                                                       const char* event_name);
using TransmitClientEventFn = HRESULT(__stdcall*)(HANDLE handle, ObjectId object,
                                                  ClientEventId event, DWORD data, DWORD group,
                                                  DWORD flags);
using GetNextDispatchFn = HRESULT(__stdcall*)(HANDLE handle, Recv** data, DWORD* size);
using GetLastSentPacketIdFn = HRESULT(__stdcall*)(HANDLE handle, DWORD* send_id);

}  // namespace panelora::msfs::api
