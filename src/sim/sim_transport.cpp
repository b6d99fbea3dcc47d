/*
 * Simulates a HID bus as an ordered list of slots, each either a simulated device it owns or a
 * fixed entry for a foreign, unreadable or unopenable interface. Enumerate lists the slots in
 * order and asks each device for its current entry, leaving out a device whose Entry is empty.
 * Open records the requested path in a bounded log, then tries the slots in order until one yields
 * a connection or an error. All the state sits under one mutex, and a removed device is unplugged
 * only after that mutex is released.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "sim/simulator.h"

namespace tarv::sim {
namespace {

// The foreign interface: takes every report, never answers.
class SilentConnection final : public HidConnection {
  public:
    explicit SilentConnection(Clock& clock) : m_clock(clock) {}

    int Write(std::span<const std::uint8_t, HID_REPORT_SIZE>) override {
        return static_cast<int>(HID_REPORT_SIZE);
    }
    // Waits out the whole timeout on the shared clock, then returns 0 bytes, as a read that timed
    // out.
    int Read(std::span<std::uint8_t, HID_REPORT_SIZE>, std::uint32_t timeoutMs) override {
        m_clock.SleepFor(timeoutMs);
        return 0;
    }

  private:
    Clock& m_clock;
};

// "SIM-000042": zero padded, so that a series sorts in its order up to a million devices.
std::string SerialNumberOf(std::size_t k) {
    // 42 becomes "SIM-000042". A number of seven digits or more is left unpadded.
    std::string digits = std::to_string(k);
    if (digits.size() < 6) {
        digits.insert(0, 6 - digits.size(), '0');
    }
    return "SIM-" + digits;
}

}  // namespace

// Which fields apply depends on the kind: a Device slot owns its device and reads its entry from
// it, while the other kinds carry a fixed entry, and an Unopenable slot also carries the error
// Open reports.
struct SimTransport::Slot {
    enum class Kind { Device, Foreign, Unreadable, Unopenable };

    Kind kind = Kind::Device;
    std::unique_ptr<SimulatedDevice> device;  // Kind::Device
    HidInterfaceEntry entry;                  // the others
    OpenError error = OpenError::None;        // Kind::Unopenable
};

SimTransport::SimTransport(Clock& clock) : m_clock(clock) {}

SimTransport::~SimTransport() = default;

SimulatedDevice& SimTransport::AddDevice(DeviceConfig config) {
    const std::lock_guard guard(m_mutex);
    // The default name and place count the devices present now, so they can repeat after a
    // removal. The serial uses m_nDevicesAdded, which only grows. With three devices added and one
    // removed, the next device is named "device3" and gets serial SIM-000004.
    std::size_t devices = 0;
    for (const Slot& slot : m_slots) {
        devices += slot.kind == Slot::Kind::Device ? 1 : 0;
    }
    if (config.name.empty()) {
        config.name = "device" + std::to_string(devices + 1);
    }
    if (config.place.empty()) {
        config.place = "sim-port-" + std::to_string(devices + 1);
    }
    ++m_nDevicesAdded;
    // noSerial clears even a serial the config set.
    if (config.noSerial) {
        config.serial.clear();
    } else if (config.serial.empty()) {
        config.serial = SerialNumberOf(m_nDevicesAdded);
    }
    Slot slot;
    slot.device = std::make_unique<SimulatedDevice>(m_clock, std::move(config));
    m_slots.push_back(std::move(slot));
    // The device lives on the heap, so this reference stays valid as m_slots grows, until
    // RemoveDevice.
    return *m_slots.back().device;
}

void SimTransport::RemoveDevice(const SimulatedDevice& device) {
    std::unique_ptr<SimulatedDevice> removed;
    {
        const std::lock_guard guard(m_mutex);
        const auto slot = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& s) {
            return s.kind == Slot::Kind::Device && s.device.get() == &device;
        });
        // A device that is not on this transport is ignored.
        if (slot == m_slots.end()) {
            return;
        }
        removed = std::move(slot->device);
        m_slots.erase(slot);
    }
    // `removed` is destroyed when the function returns, which frees the device.
    removed->Unplug();  // outside the transport's lock: the device takes its own
}

std::string SimTransport::AddForeignInterface(std::uint16_t vendorId, std::uint16_t productId) {
    const std::lock_guard guard(m_mutex);
    Slot slot;
    slot.kind = Slot::Kind::Foreign;
    // The path number is the slot count after adding; with two slots already present the path is
    // "sim:foreign3/0".
    slot.entry = {true, "sim:foreign" + std::to_string(m_slots.size() + 1) + "/0", vendorId,
                  productId};
    m_slots.push_back(std::move(slot));
    return m_slots.back().entry.path;
}

void SimTransport::AddUnreadableEntry() {
    const std::lock_guard guard(m_mutex);
    Slot slot;
    slot.kind = Slot::Kind::Unreadable;
    // This entry is listed by Enumerate, but its empty path is never matched by Open.
    slot.entry = {false, "", 0, 0};
    m_slots.push_back(std::move(slot));
}

std::string SimTransport::AddUnopenableInterface(OpenError error) {
    const std::lock_guard guard(m_mutex);
    Slot slot;
    slot.kind = Slot::Kind::Unopenable;
    // Carries the device's own vendor and product ids, so it is listed like a device, while Open
    // on its path returns the stored error.
    slot.entry = {true, "sim:unopenable" + std::to_string(m_slots.size() + 1) + "/0",
                  TARV_VENDOR_ID, TARV_PRODUCT_ID};
    slot.error = error;
    m_slots.push_back(std::move(slot));
    return m_slots.back().entry.path;
}

void SimTransport::SetEnumerationFails(bool fails) {
    const std::lock_guard guard(m_mutex);
    m_bEnumerationFails = fails;
}

std::vector<std::string> SimTransport::OpenRequests() const {
    const std::lock_guard guard(m_mutex);
    return {m_openRequests.begin(), m_openRequests.end()};
}

std::optional<std::vector<HidInterfaceEntry>> SimTransport::Enumerate() {
    const std::lock_guard guard(m_mutex);
    if (m_bEnumerationFails) {
        return std::nullopt;
    }
    std::vector<HidInterfaceEntry> entries;
    for (const Slot& slot : m_slots) {
        if (slot.kind != Slot::Kind::Device) {
            entries.push_back(slot.entry);
        } else if (std::optional<HidInterfaceEntry> entry = slot.device->Entry()) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::unique_ptr<HidConnection> SimTransport::Open(const std::string& path, OpenError* error) {
    const std::lock_guard guard(m_mutex);
    // The log keeps at most MAX_OPEN_REQUESTS_KEPT paths, dropping the oldest first. Every request
    // is recorded, including those that fail.
    if (m_openRequests.size() == MAX_OPEN_REQUESTS_KEPT) {
        m_openRequests.pop_front();
    }
    m_openRequests.push_back(path);
    const auto fail = [error](OpenError why) -> std::unique_ptr<HidConnection> {
        if (error != nullptr) {
            *error = why;
        }
        return nullptr;
    };
    for (const Slot& slot : m_slots) {
        switch (slot.kind) {
            case Slot::Kind::Device:
                // notPermitted is checked before the device's own Open, and it fails only the
                // request for that device's path.
                if (slot.device->GetFaults().notPermitted && slot.device->Path() == path) {
                    return fail(OpenError::PermissionDenied);
                }
                if (std::unique_ptr<HidConnection> connection = slot.device->Open(path)) {
                    if (error != nullptr) {
                        *error = OpenError::None;
                    }
                    return connection;
                }
                // A null connection from the device moves on to the next slot.
                break;
            case Slot::Kind::Foreign:
                if (slot.entry.path == path) {
                    if (error != nullptr) {
                        *error = OpenError::None;
                    }
                    return std::make_unique<SilentConnection>(m_clock);
                }
                break;
            case Slot::Kind::Unopenable:
                if (slot.entry.path == path) {
                    return fail(slot.error);
                }
                break;
            case Slot::Kind::Unreadable:
                break;
        }
    }
    // Reached when no slot gave a connection or an error for the path.
    return fail(OpenError::Gone);
}

}  // namespace tarv::sim
