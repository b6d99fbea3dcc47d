#include "simdevice/uhid_endpoint.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "link/protocol.h"
#include "simdevice/report_descriptor.h"

namespace tarv::simdevice {
namespace {

// The reader's real-time priority, and that of the thread it hands the reports to.
constexpr int READER_PRIORITY = 10;
constexpr int CALLER_PRIORITY = READER_PRIORITY - 1;

// Best effort: without the right to a real-time priority the thread keeps the one it has.
void RunAtRealTimePriority(int level) {
    sched_param priority{};
    priority.sched_priority = level;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
}

bool Send(int fd, const uhid_event& event) {
    return ::write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

}  // namespace

std::string UhidEndpoint::CheckPhys(std::string_view phys) {
    constexpr std::size_t room = sizeof(uhid_create2_req::phys) - 1;  // NUL-terminated
    if (phys.size() > room) {
        return "the physical path has " + std::to_string(phys.size()) + " bytes, uhid takes " +
               std::to_string(room);
    }
    return {};
}

UhidEndpoint::UhidEndpoint(std::string node, std::string phys)
    : m_node(std::move(node)), m_phys(std::move(phys)) {}

UhidEndpoint::~UhidEndpoint() {
    Disconnect();
}

bool UhidEndpoint::Connect(std::string& error) {
    if (m_fd >= 0) {
        return true;
    }
    if (error = CheckPhys(m_phys); !error.empty()) {
        return false;
    }
    m_fd = ::open(m_node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        error = "cannot open " + m_node + ": " + std::strerror(errno);
        return false;
    }
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& create = event.u.create2;
    std::strncpy(reinterpret_cast<char*>(create.name), "Tarv simulated device",
                 sizeof create.name - 1);
    std::copy(m_phys.begin(), m_phys.end(), create.phys);
    create.rd_size = static_cast<__u16>(REPORT_DESCRIPTOR.size());
    create.bus = BUS_USB;
    create.vendor = TARV_VENDOR_ID;
    create.product = TARV_PRODUCT_ID;
    std::copy(REPORT_DESCRIPTOR.begin(), REPORT_DESCRIPTOR.end(), create.rd_data);
    if (!Send(m_fd, event)) {
        error = "cannot create the uhid device: " + std::string(std::strerror(errno));
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // The caller shares locks with the reader: the queue's, and the kernel's lock of the device,
    // which writing an input report takes. At the normal priority the host's writer could
    // preempt it holding one and so hold the reader up until the kernel drops reports (seen with
    // four devices on one processor); just below the reader, nothing but the reader comes first.
    RunAtRealTimePriority(CALLER_PRIORITY);
    m_bStop.store(false);
    m_reader = std::thread([this] { Reader(); });
    return true;
}

void UhidEndpoint::Disconnect() {
    if (m_fd < 0) {
        return;
    }
    m_bStop.store(true);
    m_reader.join();
    {
        const std::lock_guard guard(m_mutex);
        m_reports.clear();  // what was in flight is lost with the device
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    Send(m_fd, event);
    ::close(m_fd);  // closing destroys it as well
    m_fd = -1;
}

int UhidEndpoint::ReadOutput(std::span<std::uint8_t, DEVICE_REPORT_SIZE> report, int timeoutMs) {
    if (m_fd < 0) {
        return -1;
    }
    std::unique_lock lock(m_mutex);
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return !m_reports.empty(); })) {
        return 0;
    }
    const std::vector<std::uint8_t> bytes = std::move(m_reports.front());
    m_reports.pop_front();
    std::copy(bytes.begin(), bytes.end(), report.begin());
    return static_cast<int>(bytes.size());
}

void UhidEndpoint::Reader() {
    // Woken by every report, the reader must run before the writer can queue 32 more, also on
    // one processor: a real-time priority has it preempt the writer. Without the right to one
    // it carries on at the normal priority and a fast writer may lose reports.
    RunAtRealTimePriority(READER_PRIORITY);
    while (!m_bStop.load()) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) {
            continue;
        }
        uhid_event event{};
        if (::read(m_fd, &event, sizeof event) <= 0) {
            continue;
        }
        if (event.type == UHID_OUTPUT) {
            // uhid hands over what the writer gave hidraw: the report ID byte first. The device
            // has no numbered reports, so that byte is not part of the report.
            const uhid_output_req& output = event.u.output;
            if (output.rtype != UHID_OUTPUT_REPORT || output.size < 1) {
                continue;
            }
            const std::size_t count = std::min<std::size_t>(output.size - 1u, DEVICE_REPORT_SIZE);
            {
                const std::lock_guard guard(m_mutex);
                m_reports.emplace_back(output.data + 1, output.data + 1 + count);
            }
            m_arrived.notify_one();
        } else {
            Answer(event);
        }
    }
}

void UhidEndpoint::Answer(const uhid_event& request) {
    // The device has no feature reports; say so rather than leave the asker waiting. Start,
    // stop, open and close need nothing.
    uhid_event reply{};
    if (request.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = request.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
        Send(m_fd, reply);
    } else if (request.type == UHID_SET_REPORT) {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
        Send(m_fd, reply);
    }
}

InputResult UhidEndpoint::WriteInput(std::span<const std::uint8_t> report) {
    if (m_fd < 0) {
        return InputResult::Failed;
    }
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<__u16>(std::min(report.size(), DEVICE_REPORT_SIZE));
    std::copy_n(report.begin(), event.u.input2.size, event.u.input2.data);
    if (!Send(m_fd, event)) {
        return errno == EAGAIN || errno == EINTR ? InputResult::NotNow : InputResult::Failed;
    }
    return InputResult::Taken;
}

}  // namespace tarv::simdevice
