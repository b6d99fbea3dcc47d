/*
 * Turns SimOptions into simulated devices on the bench's own transport. Setup counts the devices
 * from the ports and --sim-devices, builds a DeviceConfig for each (name, port, pace, versions)
 * and parses each --sim-fault text into settings for one device or for all. It then adds the
 * devices, loading flash images and unplugging those beyond the ports. Retire and Finish close a
 * device's life: they collect protocol violations, links left open and flash-save failures as
 * problem texts, then remove the device, and Finish also checks the in-use marker. CheckSimFault
 * and CheckSimVersions reuse the parsers to check option texts before any bench exists.
 */
#include "sim/sim_bench.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>

#include "base/path_text.h"
#include "sim/simulator.h"

namespace tarv {
namespace {

// A real device's pace.
constexpr std::uint32_t REAL_REPORT_MS = 1;
constexpr std::uint32_t REAL_ERASE_BLOCK_MS = 40;
constexpr std::uint32_t REAL_RESET_AWAY_MS = 1500;

// Each kind sets exactly one setting in ApplyFault: a field of sim::Faults, of the DeviceConfig,
// or of the shared marker.
enum class FaultKind {
    UnplugAfter,
    NeverAnswer,
    Late,
    Short,
    Garbage,
    RefuseWrites,
    StayAway,
    NotPermitted,
    InUse,
    Away,
    NoSerial
};

// The syntax of one fault. hasValue says whether "=VALUE" is required, and a given value must lie
// in [minValue, maxValue].
struct FaultForm {
    std::string_view name;
    FaultKind kind;
    bool hasValue;
    std::uint32_t minValue;
    std::uint32_t maxValue;
};

// Used as the upper bound when a value may be anything that fits in 32 bits.
constexpr std::uint32_t ANY = std::numeric_limits<std::uint32_t>::max();
// Names are matched exactly. The table also sets the bounds: unplug-after starts at 1, and short
// lies between 1 and HID_REPORT_SIZE.
constexpr FaultForm FAULT_FORMS[] = {
    {"unplug-after", FaultKind::UnplugAfter, true, 1, ANY},
    {"never-answer", FaultKind::NeverAnswer, false, 0, 0},
    {"late", FaultKind::Late, true, 0, ANY},
    {"short", FaultKind::Short, true, 1, static_cast<std::uint32_t>(HID_REPORT_SIZE)},
    {"garbage", FaultKind::Garbage, false, 0, 0},
    {"refuse-writes", FaultKind::RefuseWrites, false, 0, 0},
    {"stay-away", FaultKind::StayAway, false, 0, 0},
    {"not-permitted", FaultKind::NotPermitted, false, 0, 0},
    {"in-use", FaultKind::InUse, false, 0, 0},
    {"away", FaultKind::Away, true, 0, ANY},
    {"no-serial", FaultKind::NoSerial, false, 0, 0},
};

struct SimFault {
    std::uint32_t device = 0;  // from 1; 0 for every device
    FaultKind kind = FaultKind::NeverAnswer;
    std::uint32_t value = 0;
};

// from_chars rejects a sign, leading spaces and values above 2^32 - 1, and the end check rejects
// trailing text. For example, "12x" stops at 'x' and gives nullopt.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "2:late=300" gives device 2, kind Late and value 300. Without a colon the device stays 0, which
// means every device. The name is everything before the first '='; with no '=', substr(0, npos)
// takes the whole rest.
std::optional<SimFault> ParseSimFault(std::string_view text, std::string& error) {
    SimFault fault;
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        const std::optional<std::uint32_t> device = ParseNumber(text.substr(0, colon));
        if (!device || *device == 0) {
            error = "the device before ':' is a number from 1";
            return std::nullopt;
        }
        fault.device = *device;
        text.remove_prefix(colon + 1);
    }
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    for (const FaultForm& form : FAULT_FORMS) {
        if (form.name != name) {
            continue;
        }
        fault.kind = form.kind;
        // Whether '=' is present must match the form: "garbage=1" takes no value, and a bare
        // "late" needs one.
        if (form.hasValue != (equals != std::string_view::npos)) {
            error = std::string(name) + (form.hasValue ? " needs =VALUE" : " takes no value");
            return std::nullopt;
        }
        if (form.hasValue) {
            const std::optional<std::uint32_t> value = ParseNumber(text.substr(equals + 1));
            if (!value || *value < form.minValue || *value > form.maxValue) {
                error = "bad value for " + std::string(name);
                return std::nullopt;
            }
            fault.value = *value;
        }
        // The in-use fault sets the one marker shared by all devices, so a device prefix on it is
        // refused.
        if (fault.kind == FaultKind::InUse && fault.device != 0) {
            error = "in-use holds for every device";
            return std::nullopt;
        }
        return fault;
    }
    // Reached only when no form's name matched.
    error = "unknown fault '" + std::string(name) + "'";
    return std::nullopt;
}

// Splitting at every comma keeps empty fields, so "abcd,,efgh" gives three versions and then fails
// the length check. Two fields, or four, fail the count check. When no comma is left, comma -
// start is npos minus start, and substr clamps it to the rest of the text.
std::optional<std::vector<std::string>> ParseVersions(std::string_view text, std::string& error) {
    std::vector<std::string> versions;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        versions.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (versions.size() != 3) {
        error = "three versions, program, sound and map, separated by commas";
        return std::nullopt;
    }
    for (const std::string& version : versions) {
        if (version.size() != 4) {
            error = "each version has four characters";
            return std::nullopt;
        }
    }
    return versions;
}

}  // namespace

SimBench::SimBench(Clock& clock, bool realPace) : m_clock(clock), m_bRealPace(realPace) {}

namespace {

// How many devices the options ask for: one per port, or --sim-devices of them for the
// operator to plug in one after another. Empty, with `error` saying why, when too few.
std::optional<std::size_t> CountDevices(const SimOptions& options, std::size_t ports,
                                        std::string& error) {
    // A devices count of 0 or less means one device per port. With 3 ports, 2 devices is an error
    // and 5 gives five devices.
    if (options.devices > 0 && static_cast<std::size_t>(options.devices) < ports) {
        error = "--sim-devices: at least one device for each of the " + std::to_string(ports) +
                " ports";
        return std::nullopt;
    }
    return options.devices > 0 ? static_cast<std::size_t>(options.devices) : ports;
}

// Device k's name, place, pace and versions.
sim::DeviceConfig DeviceConfigFor(std::size_t k, std::size_t ports, bool realPace,
                                  const std::vector<std::string>* versions) {
    sim::DeviceConfig config;
    config.name = "tarv" + std::to_string(k + 1);
    // The first devices sit on the ports; the operator plugs each later one into the port that
    // came free.
    config.place = "sim-port-" + std::to_string(k < ports ? k + 1 : 1);
    // Without real pace all three timings are 0.
    config.reportMs = realPace ? REAL_REPORT_MS : 0;
    config.eraseBlockMs = realPace ? REAL_ERASE_BLOCK_MS : 0;
    config.resetAwayMs = realPace ? REAL_RESET_AWAY_MS : 0;
    // With no versions given, the device keeps the versions its DeviceConfig defaults to.
    if (versions != nullptr) {
        config.programVersion = (*versions)[0];
        config.soundVersion = (*versions)[1];
        config.mapVersion = (*versions)[2];
    }
    return config;
}

// Switches `fault` on for one device. The in-use fault is the marker's, for every device.
void ApplyFault(const SimFault& fault, sim::Faults& f, sim::DeviceConfig& config,
                sim::SimInUseMarker& marker) {
    // A later text of the same kind for the same device overwrites the earlier value. Away and
    // NoSerial change the DeviceConfig rather than the Faults. InUse sets the marker once for each
    // device it is applied to, which has the same effect as setting it once.
    switch (fault.kind) {
        case FaultKind::UnplugAfter:
            f.unplugAfterReports = fault.value;
            break;
        case FaultKind::NeverAnswer:
            f.neverAnswer = true;
            break;
        case FaultKind::Late:
            f.answerLateMs = fault.value;
            break;
        case FaultKind::Short:
            f.shortReplyBytes = fault.value;
            break;
        case FaultKind::Garbage:
            f.garbageReplies = true;
            break;
        case FaultKind::RefuseWrites:
            f.refuseWrites = true;
            break;
        case FaultKind::StayAway:
            f.stayAwayAfterReset = true;
            break;
        case FaultKind::NotPermitted:
            f.notPermitted = true;
            break;
        case FaultKind::InUse:
            marker.SetHeldElsewhere(true);
            break;
        case FaultKind::Away:
            config.resetAwayMs = fault.value;
            break;
        case FaultKind::NoSerial:
            config.noSerial = true;
            break;
    }
}

// One device: FILE itself; several: FILE.1, FILE.2, ...
std::string FlashFileFor(const std::string& base, std::size_t k, std::size_t count) {
    // With base "img" and three devices, device k = 0 gets "img.1". An empty base stays empty,
    // which means no file.
    return base.empty() || count <= 1 ? base : base + "." + std::to_string(k + 1);
}

}  // namespace

std::string SimBench::Setup(const SimOptions& options) {
    std::string error;
    // A ports value of 1 or less is treated as one port, so there is always at least one device.
    const std::size_t ports = options.ports > 1 ? static_cast<std::size_t>(options.ports) : 1;
    const std::optional<std::size_t> count = CountDevices(options, ports, error);
    if (!count) {
        return error;
    }
    // Steps run in order: the counts, the versions and the faults are checked before AddDevices,
    // so an error in any of them adds no device to the transport.
    std::optional<std::vector<std::string>> versions;
    if (!options.versions.empty()) {
        versions = ParseVersions(options.versions, error);
        if (!versions) {
            return "--sim-versions: " + error;
        }
    }
    std::vector<sim::DeviceConfig> configs;
    for (std::size_t k = 0; k < *count; ++k) {
        configs.push_back(DeviceConfigFor(k, ports, m_bRealPace, versions ? &*versions : nullptr));
    }
    std::vector<sim::Faults> faults(*count);
    // `error` is reused here; ApplyFaults returns it empty on success.
    if (error = ApplyFaults(options.faults, configs, faults); !error.empty()) {
        return error;
    }
    return AddDevices(options, ports, configs, faults);
}

// The device number is checked against the count here, because the parser does not know the count.
// The first bad text stops the loop, but faults from earlier texts stay applied to the configs and
// faults.
std::string SimBench::ApplyFaults(const std::vector<std::string>& texts,
                                  std::vector<sim::DeviceConfig>& configs,
                                  std::vector<sim::Faults>& faults) {
    const std::size_t count = configs.size();
    std::string error;
    for (const std::string& text : texts) {
        const std::optional<SimFault> fault = ParseSimFault(text, error);
        if (!fault) {
            return "--sim-fault " + text + ": " + error;
        }
        if (fault->device > count) {
            return "--sim-fault " + text + ": " +
                   (count == 1 ? std::string("there is only 1 simulated device")
                               : "there are only " + std::to_string(count) + " simulated devices");
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (fault->device == 0 || fault->device == k + 1) {
                ApplyFault(*fault, faults[k], configs[k], m_marker);
            }
        }
    }
    return {};
}

std::string SimBench::AddDevices(const SimOptions& options, std::size_t ports,
                                 const std::vector<sim::DeviceConfig>& configs,
                                 const std::vector<sim::Faults>& faults) {
    const std::size_t count = configs.size();
    for (std::size_t k = 0; k < count; ++k) {
        // The device is added to the transport before its flash image is loaded.
        sim::SimulatedDevice& device = m_transport.AddDevice(configs[k]);
        const std::string flashIn = FlashFileFor(options.flashIn, k, count);
        if (!flashIn.empty() && !device.LoadFlash(PathFromText(flashIn))) {
            return "cannot read the flash image " + flashIn;
        }
        device.SetFaults(faults[k]);
        // The operator plugs the others in one after another.
        if (k >= ports) {
            device.Unplug();
        }
        // m_devices and m_flashOut stay parallel by index k, and Retire relies on this.
        m_devices.push_back(&device);
        m_flashOut.push_back(FlashFileFor(options.flashOut, k, count));
    }
    // front() exists because count is at least ports, which is at least 1.
    if (options.startUnplugged) {
        m_devices.front()->Unplug();
    }
    return {};
}

void SimBench::Retire(std::size_t k) {
    const sim::SimulatedDevice* device = m_devices[k];
    // A device retired before has a null slot, so a second Retire does nothing.
    if (device == nullptr) {
        return;
    }
    const std::string name = "simulated device " + std::to_string(k + 1) + ": ";
    for (const std::string& violation : device->Violations()) {
        m_problems.push_back(name + violation);
    }
    if (device->LiveConnections() != 0) {
        m_problems.push_back(name + "the link was left open");
    }
    if (!m_flashOut[k].empty() && !device->SaveFlash(PathFromText(m_flashOut[k]))) {
        m_problems.push_back(name + "cannot write the flash image " + m_flashOut[k]);
    }
    // RemoveDevice frees the device, so `device` must not be used after this line; the slot is set
    // to null so that Device and Finish skip it.
    m_transport.RemoveDevice(*device);
    m_devices[k] = nullptr;
}

std::vector<std::string> SimBench::Finish() {
    for (std::size_t k = 0; k < m_devices.size(); ++k) {
        // Retires what is left in index order, so problem texts follow the devices' numbers after
        // those retired earlier.
        Retire(k);
    }
    std::vector<std::string> problems = std::move(m_problems);
    // Clearing after the move leaves m_problems in a known empty state for any later call.
    m_problems.clear();
    if (m_marker.LiveHolds() != 0) {
        problems.push_back("the in-use marker was left held");
    }
    return problems;
}

std::string CheckSimFault(std::string_view text) {
    std::string error;
    // The device number is not checked against a device count here; that happens in ApplyFaults.
    ParseSimFault(text, error);
    return error;
}

std::string CheckSimVersions(std::string_view text) {
    std::string error;
    ParseVersions(text, error);
    return error;
}

}  // namespace tarv
