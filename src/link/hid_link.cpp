/*
 * Runs the link's single-report transfers and its open and close cycle. CHidDevice writes or reads
 * one report through the current handle, then sets the matching completion event and waits on it
 * against the abort event, so a close pulse from the other thread turns a waiting exchange into a
 * failure. CHidLink::Open walks the enumerated interfaces, keeps the first matching one that
 * opens, takes the in-use marker and publishes the handle under m_handleMutex and what it found
 * under m_discoveryMutex; CloseUnlocked pulses abort, marks the handle closed and drops it. The
 * send and read helpers frame into the shared m_report and touch the device only while LockLink
 * holds m_lock.
 */
#include "link/hid_link.h"

#include <algorithm>
#include <limits>

namespace tarv {

// The sum is taken in 64 bits so a huge count clamps instead of wrapping: 10 blocks give 2000 + 10
// x 600 = 8000 ms.
std::uint32_t EraseReadDeadlineMs(std::uint32_t blockCount) {
    const std::uint64_t ms = LINK_READ_DEADLINE_MS + static_cast<std::uint64_t>(blockCount) *
                                                         LINK_ERASE_DEADLINE_PER_BLOCK_MS;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

// --- CHidDevice --------------------------------------------------------------------------------

std::shared_ptr<CDeviceHandle> CHidDevice::Device() const {
    const std::lock_guard guard(m_handleMutex);
    return m_hDevice;
}

bool CHidDevice::HoldsMarker() const {
    const std::lock_guard guard(m_handleMutex);
    return m_hMutex != nullptr;
}

// Polls both signals once per 1 ms sleep. The unsigned tick difference stays right across a wrap
// of the tick counter, and a signal already up wins even when timeoutMs is 0.
int CHidDevice::WaitForEither(CLinkEvent& completion, std::uint32_t timeoutMs) {
    const std::uint32_t start = m_clock.TickCount();
    for (;;) {
        // The abort signal comes first in the list: with both up, the exchange is aborted.
        if (m_hAbortEvent.IsSet()) {
            return 0;
        }
        if (completion.IsSet()) {
            return 1;
        }
        if (m_clock.TickCount() - start >= timeoutMs) {
            return -1;
        }
        m_clock.SleepFor(1);
    }
}

int CHidDevice::FinishTransfer(CLinkEvent& completion, const CDeviceHandle& device, int count,
                               std::uint32_t* pCount, std::uint32_t timeoutMs) {
    // Returns 0 for an abort or a timeout and 1 for completion; the abort event is consumed
    // (reset) only when it ended the wait.
    const int index = WaitForEither(completion, timeoutMs);
    if (index < 0) {
        return 0;  // timed out: both signals stay as they are
    }
    if (index == 0) {
        m_hAbortEvent.Reset();
        return 0;
    }
    completion.Reset();
    // A close while the transfer ran makes it fail too, even when its pulse is over by now.
    if (device.Closed()) {
        return 0;
    }
    // The count reaches the caller only on success; WriteReport and ReadReport have already zeroed
    // it for every failure path.
    if (pCount != nullptr) {
        *pCount = static_cast<std::uint32_t>(count);
    }
    return 1;
}

int CHidDevice::WriteReport(std::span<const std::uint8_t, HID_REPORT_SIZE> buffer,
                            std::uint32_t* pCount, std::uint32_t timeoutMs) {
    // Zeroed first so that every early return reports 0 bytes.
    if (pCount != nullptr) {
        *pCount = 0;
    }
    const std::shared_ptr<CDeviceHandle> device = Device();
    if (!device || device->Closed()) {
        return 0;
    }
    const int count = device->Connection().Write(buffer);
    // A refused write returns before the write event is set, so no stale completion is left
    // behind.
    if (count <= 0) {
        return 0;
    }
    // The event is set right after the write, so the wait below returns 1 at once unless the abort
    // signal is already up or the handle was closed meanwhile.
    m_hWriteEvent.Set();
    return FinishTransfer(m_hWriteEvent, *device, count, pCount, timeoutMs);
}

int CHidDevice::ReadReport(std::span<std::uint8_t, HID_REPORT_SIZE> buffer, std::uint32_t* pCount,
                           std::uint32_t timeoutMs, std::uint32_t deadlineMs) {
    if (pCount != nullptr) {
        *pCount = 0;
    }
    const std::shared_ptr<CDeviceHandle> device = Device();
    if (!device || device->Closed()) {
        return 0;
    }
    const std::uint32_t start = m_clock.TickCount();
    int count = 0;
    for (;;) {
        const std::uint32_t elapsed = m_clock.TickCount() - start;
        // Each read waits at most one slice and never past the deadline: with a 2000 ms deadline
        // and 1995 ms gone the slice is 5 ms, and at or past the deadline it is 0, raised to 1 ms
        // below.
        const std::uint32_t slice =
            std::min(LINK_READ_SLICE_MS, deadlineMs - std::min(elapsed, deadlineMs));
        const std::uint32_t before = m_clock.TickCount();
        count = device->Connection().Read(buffer, std::max<std::uint32_t>(slice, 1));
        if (count != 0) {
            break;
        }
        // Nothing yet: give up on a close, an abort or the deadline; otherwise ask again.
        if (m_hAbortEvent.IsSet()) {
            m_hAbortEvent.Reset();
            return 0;
        }
        if (device->Closed()) {
            return 0;
        }
        if (m_clock.TickCount() - start >= deadlineMs) {
            return 0;
        }
        // The tick did not move, so the backend returned without waiting; sleeping the slice keeps
        // the loop from spinning.
        if (m_clock.TickCount() == before) {
            m_clock.SleepFor(std::max<std::uint32_t>(slice, 1));  // a backend that did not wait
        }
    }
    // A negative count is a read error, reported like an abort, without setting the read event.
    if (count < 0) {
        return 0;
    }
    m_hReadEvent.Set();
    return FinishTransfer(m_hReadEvent, *device, count, pCount, timeoutMs);
}

// --- CHidLink ----------------------------------------------------------------------------------

CHidLink::CHidLink(HidTransport& transport, InUseMarker& marker, Clock& clock)
    : m_device(clock), m_transport(transport), m_marker(marker), m_clock(clock) {}

CHidLink::~CHidLink() {
    CloseDevice();
}

std::int32_t CHidLink::OpenDevice() {
    return Open(false);
}

std::int32_t CHidLink::ReopenDevice() {
    return Open(true);
}

std::int32_t CHidLink::Open(bool sameUnit) {
    const std::lock_guard state(m_stateMutex);
    // Closing first means a failed search leaves nothing open, and a second open never leaks the
    // first handle.
    CloseUnlocked();

    std::int32_t opened = 0;
    std::vector<std::string> denied;
    std::string held;
    std::string serial;
    const std::optional<std::vector<HidInterfaceEntry>> entries = m_transport.Enumerate();
    // A failed enumeration is treated as an empty list, so it ends as "no device".
    for (const HidInterfaceEntry& entry : entries.value_or(std::vector<HidInterfaceEntry>{})) {
        // Positions that cannot be read, paths that do not fit and other devices are skipped.
        if (!entry.readable || entry.path.size() + 1 > HID_PATH_CAPACITY ||
            entry.vendorId != TARV_VENDOR_ID || entry.productId != TARV_PRODUCT_ID) {
            continue;
        }
        // A link bound to a place takes the device there and no other.
        if (!m_place.empty() && entry.place != m_place) {
            continue;
        }
        OpenError why = OpenError::None;
        std::unique_ptr<HidConnection> connection = m_transport.Open(entry.path, &why);
        if (!connection) {
            if (why == OpenError::PermissionDenied) {
                denied.push_back(entry.path);
            }
            continue;
        }
        // The first matching device ends the search: either it is opened, or another process
        // has it and it is left alone.
        std::unique_ptr<InUseMarker::Hold> hold;
        // The connection just opened is dropped when it goes out of scope here, so the device is
        // left untouched.
        if (m_marker.Create(hold) == InUseMarker::Result::AlreadyExists) {
            held = entry.path;
            break;
        }
        {
            const std::lock_guard guard(m_device.m_handleMutex);
            m_device.m_hDevice = std::make_shared<CDeviceHandle>(std::move(connection));
            // Any other marker result still opens the device; HoldsMarker then tells whether the
            // marker was had.
            m_device.m_hMutex = std::move(hold);  // empty when the marker could not be made
        }
        opened = 1;
        const std::lock_guard guard(m_discoveryMutex);
        m_openPath = entry.path;
        m_openPlace = entry.place;
        serial = entry.serial;
        break;
    }
    {
        const std::lock_guard guard(m_discoveryMutex);
        m_deniedPaths = std::move(denied);
        m_heldPath = std::move(held);
        // ReopenDevice keeps the serial of the last OpenDevice even when this search opened
        // nothing.
        if (!sameUnit) {
            m_unitSerial = std::move(serial);
        }
    }
    // Both counters are written after the handle is published, and both end up 0 or 1.
    m_device.m_nDevices.store(opened);
    m_device.m_bConnected.store(opened);
    return opened;
}

std::vector<std::string> CHidLink::DeniedPaths() const {
    const std::lock_guard guard(m_discoveryMutex);
    return m_deniedPaths;
}

std::string CHidLink::HeldPath() const {
    const std::lock_guard guard(m_discoveryMutex);
    return m_heldPath;
}

std::string CHidLink::OpenPath() const {
    const std::lock_guard guard(m_discoveryMutex);
    return m_openPath;
}

std::string CHidLink::OpenPlace() const {
    const std::lock_guard guard(m_discoveryMutex);
    return m_openPlace;
}

std::string CHidLink::OpenSerial() const {
    const std::lock_guard guard(m_discoveryMutex);
    return m_unitSerial;
}

void CHidLink::BindToPlace(std::string place) {
    const std::lock_guard state(m_stateMutex);
    m_place = std::move(place);
}

void CHidLink::CloseDevice() {
    const std::lock_guard state(m_stateMutex);
    CloseUnlocked();
}

void CHidLink::CloseUnlocked() {
    std::shared_ptr<CDeviceHandle> device = m_device.Device();
    if (device) {
        // An exchange waiting on the other thread sees the pulse and fails.
        m_device.m_hAbortEvent.Set();
        // Sleeps for the whole pulse, so a close always costs LINK_ABORT_PULSE_MS when a device
        // was open.
        m_clock.SleepFor(LINK_ABORT_PULSE_MS);
        m_device.m_hAbortEvent.Reset();
        // Marked closed before the pointer is dropped: an exchange still holding its own
        // shared_ptr sees Closed and fails, and the connection goes with that last holder.
        device->MarkClosed();
        const std::lock_guard guard(m_device.m_handleMutex);
        m_device.m_hDevice.reset();
    }
    {
        const std::lock_guard guard(m_device.m_handleMutex);
        // The marker is released even when no device was open; the unit serial is kept on purpose
        // for OpenSerial.
        m_device.m_hMutex.reset();
    }
    m_device.m_nDevices.store(0);
    m_device.m_bConnected.store(0);
    const std::lock_guard guard(m_discoveryMutex);
    m_openPath.clear();
    m_openPlace.clear();
}

int CHidLink::LockLink() {
    // Only ever tries the lock: the worst case is five failed tries and five sleeps, about 1000
    // ms, before returning 0.
    for (int attempt = 0; attempt < LINK_LOCK_ATTEMPTS; ++attempt) {
        if (m_lock.try_lock()) {
            return 1;
        }
        m_clock.SleepFor(LINK_LOCK_SLEEP_MS);
    }
    return 0;
}

void CHidLink::UnlockLink() {
    m_lock.unlock();
}

namespace {

// The transfer count includes the report ID byte, so 65 becomes 64; a failure or a count of 0
// gives 0.
std::int32_t PayloadOf(int ok, std::uint32_t count) {
    return ok != 0 && count > 0 ? static_cast<std::int32_t>(count) - 1 : 0;
}

}  // namespace

int CHidLink::SendCommandReport(std::uint8_t code, std::uint32_t a, std::uint32_t b,
                                std::int32_t* pPayload) {
    const CommandPacket::Bytes packet = CommandPacket{code, a, b}.Encode();  // before the lock
    if (LockLink() == 0) {
        return 0;
    }
    FrameCommandReport(m_report, packet);
    std::uint32_t count = 0;
    const int ok = m_device.WriteReport(m_report, &count);
    // The lock is released before pPayload is written, since only m_report and the device need it.
    UnlockLink();
    if (pPayload != nullptr) {
        *pPayload = PayloadOf(ok, count);
    }
    return ok;
}

int CHidLink::SendDataReport(std::span<const std::uint8_t, HID_PAYLOAD_SIZE> data,
                             std::int32_t* pPayload) {
    if (LockLink() == 0) {
        return 0;
    }
    FrameDataReport(m_report, data);
    std::uint32_t count = 0;
    const int ok = m_device.WriteReport(m_report, &count);
    UnlockLink();
    if (pPayload != nullptr) {
        *pPayload = PayloadOf(ok, count);
    }
    return ok;
}

std::int32_t CHidLink::ReadReply(std::span<std::uint8_t, HID_PAYLOAD_SIZE> payload,
                                 std::uint32_t deadlineMs) {
    if (LockLink() == 0) {
        // The lock failure leaves `payload` untouched, as a failed read does.
        return -1;
    }
    std::uint32_t count = 0;
    const int ok = m_device.ReadReport(m_report, &count, LINK_TRANSFER_TIMEOUT_MS, deadlineMs);
    std::int32_t n = -1;
    if (ok != 0) {
        // The payload starts after the report ID byte, and the copy is capped at 64 bytes to fit
        // `payload`.
        n = std::min<std::int32_t>(PayloadOf(ok, count), HID_PAYLOAD_SIZE);
        std::copy_n(m_report.begin() + 1, n, payload.begin());
    }
    UnlockLink();
    return n;
}

}  // namespace tarv
