// The real calls behind WinHidFunctions, for the Windows build.
// windows.h first: the SDK's other headers build on its types.
#include <windows.h>
// (kept apart, so that sorting the includes keeps it first)
// The HID header declares C functions without saying so to C++.
extern "C" {
#include <hidsdi.h>
}
#include <cfgmgr32.h>
#include <setupapi.h>

#include "link/winhid/winhid_transport.h"
#include "platform/windows/text.h"

namespace tarv {

struct WinTransfer {
    HANDLE device = nullptr;
    OVERLAPPED overlapped{};
    bool done = false;
};

namespace {

void* OpenInterfaceSet() {
    GUID hid{};
    HidD_GetHidGuid(&hid);
    HDEVINFO set =
        SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    return set == INVALID_HANDLE_VALUE ? nullptr : set;
}

// The first location path of the device node above the HID one: the USB interface of a
// composite device, or the USB device itself. Empty when it has none.
std::string ParentLocation(DEVINST hidNode) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, hidNode, 0) != CR_SUCCESS) {
        return {};
    }
    ULONG size = 0;
    ULONG type = 0;
    if (CM_Get_DevNode_Registry_PropertyA(parent, CM_DRP_LOCATION_PATHS, &type, nullptr, &size,
                                          0) != CR_BUFFER_SMALL ||
        size == 0) {
        return {};
    }
    std::string paths(size, '\0');
    if (CM_Get_DevNode_Registry_PropertyA(parent, CM_DRP_LOCATION_PATHS, &type, paths.data(), &size,
                                          0) != CR_SUCCESS ||
        type != REG_MULTI_SZ) {
        return {};
    }
    return std::string(paths.c_str());  // the first of the list
}

int InterfacePath(void* set, std::uint32_t index, std::string& path, std::string& location) {
    GUID hid{};
    HidD_GetHidGuid(&hid);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid, index, &data)) {
        return GetLastError() == ERROR_NO_MORE_ITEMS ? 0 : -1;
    }
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return -1;
    }
    std::string block(size, '\0');
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof node;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, &node)) {
        return -1;
    }
    path = detail->DevicePath;
    location = ParentLocation(node.DevInst);
    return 1;
}

void CloseInterfaceSet(void* set) {
    SetupDiDestroyDeviceInfoList(set);
}

WinHandle OpenDevice(const char* path, bool transfer, std::uint32_t& error) {
    HANDLE device = CreateFileA(path, transfer ? GENERIC_READ | GENERIC_WRITE : 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                transfer ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return nullptr;
    }
    return device;
}

bool Attributes(WinHandle device, std::uint16_t& vendorId, std::uint16_t& productId) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (HidD_GetAttributes(device, &attributes) != TRUE) {
        return false;
    }
    vendorId = attributes.VendorID;
    productId = attributes.ProductID;
    return true;
}

bool SerialNumber(WinHandle device, std::string& serial) {
    // A USB string descriptor holds at most 126 UTF-16 units; the buffer has room for a
    // terminator after that, which the call leaves out when the text fills it.
    wchar_t text[128] = {};
    if (HidD_GetSerialNumberString(device, text, sizeof text - sizeof text[0]) != TRUE) {
        return false;
    }
    serial = platform::Narrow(text);
    return true;
}

void CloseDeviceHandle(WinHandle handle) {
    CloseHandle(handle);
}

WinTransfer* StartTransfer(WinHandle device, bool write, std::uint8_t* data, std::uint32_t length) {
    auto* transfer = new WinTransfer;
    transfer->device = device;
    transfer->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (transfer->overlapped.hEvent == nullptr) {
        delete transfer;
        return nullptr;
    }
    const BOOL started = write ? WriteFile(device, data, length, nullptr, &transfer->overlapped)
                               : ReadFile(device, data, length, nullptr, &transfer->overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(transfer->overlapped.hEvent);
        delete transfer;
        return nullptr;
    }
    return transfer;
}

int WaitTransfer(WinTransfer* transfer, std::uint32_t ms, std::uint32_t& count) {
    const DWORD waited = WaitForSingleObject(transfer->overlapped.hEvent, ms);
    if (waited == WAIT_TIMEOUT) {
        return 0;
    }
    if (waited != WAIT_OBJECT_0) {
        // The wait itself failed: the transfer may still be under way, and EndTransfer must
        // cancel it and wait for the system to let go of the buffer.
        return -1;
    }
    // The event is the transfer's own: once it is set, the transfer has ended.
    transfer->done = true;
    DWORD n = 0;
    if (!GetOverlappedResult(transfer->device, &transfer->overlapped, &n, FALSE)) {
        return -1;
    }
    count = n;
    return 1;
}

void EndTransfer(WinHandle device, WinTransfer* transfer) {
    if (!transfer->done) {
        // The buffer must not be written after we let go of it: wait for the cancellation.
        CancelIoEx(device, &transfer->overlapped);
        DWORD n = 0;
        GetOverlappedResult(device, &transfer->overlapped, &n, TRUE);
    }
    CloseHandle(transfer->overlapped.hEvent);
    delete transfer;
}

}  // namespace

const WinHidFunctions& RealWinHidFunctions() {
    static const WinHidFunctions functions{
        &OpenInterfaceSet, &InterfacePath,     &CloseInterfaceSet, &OpenDevice,   &Attributes,
        &SerialNumber,     &CloseDeviceHandle, &StartTransfer,     &WaitTransfer, &EndTransfer,
    };
    return functions;
}

}  // namespace tarv
