#include "rig/sim_rig.h"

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

// A real device's pace, and how long the simulated operator takes to unplug a device after its
// run and to plug in the next one.
constexpr std::uint32_t REAL_REPORT_MS = 1;
constexpr std::uint32_t REAL_ERASE_BLOCK_MS = 40;
constexpr std::uint32_t REAL_RESET_AWAY_MS = 1500;
constexpr std::uint32_t OPERATOR_UNPLUG_MS = 1000;
constexpr std::uint32_t OPERATOR_PLUG_MS = 1000;
// A port stays empty for at least this many polls, as it does for a person's second at 200 ms a
// poll. On a virtual clock that the runs on other ports move on by seconds at a time, the
// second alone could pass between two polls, and a device swapped unseen would be taken for the
// one just updated.
constexpr std::uint64_t OPERATOR_PLUG_POLLS = 5;

bool Due(std::uint32_t at, std::uint32_t now) {
    return static_cast<std::int32_t>(now - at) >= 0;
}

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
    Away
};

struct FaultForm {
    std::string_view name;
    FaultKind kind;
    bool hasValue;
    std::uint32_t minValue;
    std::uint32_t maxValue;
};

constexpr std::uint32_t ANY = std::numeric_limits<std::uint32_t>::max();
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
};

struct SimFault {
    std::uint32_t device = 0;  // from 1; 0 for every device
    FaultKind kind = FaultKind::NeverAnswer;
    std::uint32_t value = 0;
};

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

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
        if (fault.kind == FaultKind::InUse && fault.device != 0) {
            error = "in-use holds for every device";
            return std::nullopt;
        }
        return fault;
    }
    error = "unknown fault '" + std::string(name) + "'";
    return std::nullopt;
}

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

std::string SimBench::Setup(const SimOptions& options) {
    std::string error;
    const std::size_t ports = options.ports > 1 ? static_cast<std::size_t>(options.ports) : 1;
    if (options.devices > 0 && static_cast<std::size_t>(options.devices) < ports) {
        return "--sim-devices: at least one device for each of the " + std::to_string(ports) +
               " ports";
    }
    const std::size_t count =
        options.devices > 0 ? static_cast<std::size_t>(options.devices) : ports;

    std::vector<sim::DeviceConfig> configs(count);
    std::vector<sim::Faults> faults(count);
    for (std::size_t k = 0; k < count; ++k) {
        sim::DeviceConfig& config = configs[k];
        config.name = "tarv" + std::to_string(k + 1);
        // The first devices sit on the ports; the operator plugs each later one into the port
        // that came free.
        config.place = "sim-port-" + std::to_string(k < ports ? k + 1 : 1);
        config.reportMs = m_bRealPace ? REAL_REPORT_MS : 0;
        config.eraseBlockMs = m_bRealPace ? REAL_ERASE_BLOCK_MS : 0;
        config.resetAwayMs = m_bRealPace ? REAL_RESET_AWAY_MS : 0;
        if (!options.versions.empty()) {
            const auto versions = ParseVersions(options.versions, error);
            if (!versions) {
                return "--sim-versions: " + error;
            }
            config.programVersion = (*versions)[0];
            config.soundVersion = (*versions)[1];
            config.mapVersion = (*versions)[2];
        }
    }

    for (const std::string& text : options.faults) {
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
            if (fault->device != 0 && fault->device != k + 1) {
                continue;
            }
            sim::Faults& f = faults[k];
            switch (fault->kind) {
                case FaultKind::UnplugAfter:
                    f.unplugAfterReports = fault->value;
                    break;
                case FaultKind::NeverAnswer:
                    f.neverAnswer = true;
                    break;
                case FaultKind::Late:
                    f.answerLateMs = fault->value;
                    break;
                case FaultKind::Short:
                    f.shortReplyBytes = fault->value;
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
                    m_marker.SetHeldElsewhere(true);
                    break;
                case FaultKind::Away:
                    configs[k].resetAwayMs = fault->value;
                    break;
            }
        }
    }

    // One device: FILE itself; several: FILE.1, FILE.2, ...
    const auto fileFor = [&](const std::string& base, std::size_t k) {
        return base.empty() || count <= 1 ? base : base + "." + std::to_string(k + 1);
    };
    for (std::size_t k = 0; k < count; ++k) {
        sim::SimulatedDevice& device = m_transport.AddDevice(configs[k]);
        const std::string flashIn = fileFor(options.flashIn, k);
        if (!flashIn.empty() && !device.LoadFlash(PathFromText(flashIn))) {
            return "cannot read the flash image " + flashIn;
        }
        device.SetFaults(faults[k]);
        // The operator plugs the others in one after another.
        if (k >= ports) {
            device.Unplug();
        }
        m_devices.push_back(&device);
        m_flashOut.push_back(fileFor(options.flashOut, k));
    }
    if (options.startUnplugged) {
        m_devices.front()->Unplug();
    }
    return {};
}

void SimBench::Retire(std::size_t k) {
    const sim::SimulatedDevice* device = m_devices[k];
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
    m_transport.RemoveDevice(*device);
    m_devices[k] = nullptr;
}

std::vector<std::string> SimBench::Finish() {
    for (std::size_t k = 0; k < m_devices.size(); ++k) {
        Retire(k);
    }
    std::vector<std::string> problems = std::move(m_problems);
    m_problems.clear();
    if (m_marker.LiveHolds() != 0) {
        problems.push_back("the in-use marker was left held");
    }
    return problems;
}

namespace {

class CSimRig final : public DeviceRig {
  public:
    explicit CSimRig(const SimOptions& options)
        : m_clock(options.instant ? static_cast<Clock&>(m_virtualClock) : SystemClock::Instance()),
          m_bench(m_clock, !options.instant),
          m_bInstant(options.instant),
          m_bOperator(options.devices > 0) {}

    std::string Setup(const SimOptions& options);

    CHidLink& Link() override { return m_link; }
    HidTransport& Transport() override { return m_bench.Transport(); }
    InUseMarker& Marker() override { return m_bench.Marker(); }
    Clock& RunClock() override { return m_clock; }
    // Without the simulated operator nothing on the virtual clock changes between runs: only a
    // person (or a signal) ends the wait, in real time. With the operator the series always
    // moves on to its end, at the virtual clock's speed.
    Clock& PollClock() override {
        return m_bInstant && !m_bOperator ? SystemClock::Instance() : m_clock;
    }
    void OnRunStarted(const std::string& place) override { PortAt(place).running = true; }
    void OnRunEnded(const std::string& place) override;
    void OnPoll() override;
    bool AllDone() const override { return m_bAllDone; }
    void Attach() override;
    std::vector<std::string> Finish() override { return m_bench.Finish(); }
    SimBench& Bench() { return m_bench; }

  private:
    // One port of the row, as the operator sees it.
    struct Port {
        std::string place;
        std::optional<std::size_t> device;        // the device plugged in, if any
        bool ranSincePlug = false;                // a run on that device has ended
        bool running = false;                     // a run is going on it: they wait for its end
        std::optional<std::uint32_t> unplugAt{};  // the tick at which they unplug it
        std::optional<std::uint32_t> plugAt{};    // and plug in the next one
        std::uint64_t plugPoll = 0;               // not before this poll
    };
    void UpdateAllDone();
    // The port at `place`; the first for a device whose place cannot be told.
    Port& PortAt(const std::string& place);

    VirtualClock m_virtualClock;
    Clock& m_clock;
    SimBench m_bench;
    const bool m_bInstant;
    CHidLink m_link{m_bench.Transport(), m_bench.Marker(), m_clock};

    // The operator of continuous mode: what is on each port, and what they do next there.
    bool m_bOperator = false;
    std::vector<Port> m_ports;
    std::size_t m_nNext = 0;  // the next device to plug in
    std::uint64_t m_nPolls = 0;
    bool m_bAllDone = false;
};

std::string CSimRig::Setup(const SimOptions& options) {
    std::string error = m_bench.Setup(options);
    const std::size_t ports = options.ports > 1 ? static_cast<std::size_t>(options.ports) : 1;
    for (std::size_t k = 0; k < ports && error.empty(); ++k) {
        m_ports.push_back({"sim-port-" + std::to_string(k + 1), k});
    }
    m_nNext = ports;
    return error;
}

void CSimRig::Attach() {
    sim::SimulatedDevice& first = m_bench.Device(*m_ports.front().device);
    if (!first.IsPresent()) {
        first.PlugIn();
    }
}

void CSimRig::OnRunEnded(const std::string& place) {
    if (!m_bOperator) {
        return;
    }
    Port& port = PortAt(place);
    port.running = false;
    port.ranSincePlug = true;
    // A retry that the poll started before the operator got there does not put them off.
    if (m_nNext < m_bench.DeviceCount() && !port.unplugAt && !port.plugAt) {
        port.unplugAt = m_clock.TickCount() + OPERATOR_UNPLUG_MS;
    }
    UpdateAllDone();
}

CSimRig::Port& CSimRig::PortAt(const std::string& place) {
    const auto port = std::find_if(m_ports.begin(), m_ports.end(),
                                   [&](const Port& p) { return p.place == place; });
    return port != m_ports.end() ? *port : m_ports.front();
}

void CSimRig::OnPoll() {
    const std::uint32_t now = m_clock.TickCount();
    ++m_nPolls;
    for (Port& port : m_ports) {
        // Nobody pulls a device whose bar is moving: a retry the poll started is let finish.
        if (port.unplugAt && Due(*port.unplugAt, now) && !port.running) {
            m_bench.Device(*port.device).Unplug();
            port.plugAt = now + OPERATOR_PLUG_MS;
            port.plugPoll = m_nPolls + OPERATOR_PLUG_POLLS;
            port.unplugAt.reset();
        }
        if (port.plugAt && Due(*port.plugAt, now) && m_nPolls >= port.plugPoll) {
            // The device put away a while ago is done with: the poll has let go of it by now.
            m_bench.Retire(*port.device);
            port.device.reset();
            port.plugAt.reset();
            if (m_nNext < m_bench.DeviceCount()) {
                port.device = m_nNext++;
                port.ranSincePlug = false;
                m_bench.Device(*port.device).PlugInAt(port.place);
            }
        }
    }
    UpdateAllDone();
}

void CSimRig::UpdateAllDone() {
    // Every device has been plugged in, and every one still on its port has had its run.
    m_bAllDone = m_bOperator && m_nNext >= m_bench.DeviceCount() &&
                 std::all_of(m_ports.begin(), m_ports.end(), [](const Port& p) {
                     return !p.running && !p.unplugAt && !p.plugAt && (!p.device || p.ranSincePlug);
                 });
}

}  // namespace

std::string CheckSimFault(std::string_view text) {
    std::string error;
    ParseSimFault(text, error);
    return error;
}

std::string CheckSimVersions(std::string_view text) {
    std::string error;
    ParseVersions(text, error);
    return error;
}

std::unique_ptr<DeviceRig> MakeSimRig(const SimOptions& options, std::string& error) {
    auto rig = std::make_unique<CSimRig>(options);
    error = rig->Setup(options);
    if (!error.empty()) {
        return nullptr;
    }
    return rig;
}

SimBench* SimBenchOf(DeviceRig& rig) {
    auto* sim = dynamic_cast<CSimRig*>(&rig);
    return sim != nullptr ? &sim->Bench() : nullptr;
}

}  // namespace tarv
