// Python faces of the IPbus client and its transaction types (in no module).
#include "io/ipbus.hpp"
#include "python/bind.hpp"
#include "python/enum.hpp"

namespace py = tk::py;
using tk::IPBus;
using tk::IPBusResult;

namespace {

// Turns a failed IPBus::connect into a Python InternalError naming the target and the error's
// message; on success the connected bus is moved out, and the class below uses this as its
// constructor.
IPBus connect(std::string target_address) {
  auto bus = IPBus::connect(target_address);
  if (!bus) throw py::InternalError("Unable to connect to " + target_address + ": " + bus.error().message);
  return std::move(*bus);
}

// These wrappers forward to the bus's members and hand back the IPBusResult unchanged, so success
// and failure both reach the binding layer as returned.
IPBusResult<uint32_t> bus_read(IPBus& b, uint32_t addr) { return b.read(addr); }
IPBusResult<std::vector<uint32_t>> read_multiple(IPBus& b, uint32_t addr, uint64_t nwords, bool increment_addr) {
  return b.read_multiple(addr, nwords, increment_addr);
}
IPBusResult<void> bus_write(IPBus& b, uint32_t addr, uint32_t data) { return b.write(addr, data); }
IPBusResult<void> realign(IPBus& b) { return b.realign_packet_id(); }
// Reads the pid field held by this object; no call is made on the bus.
uint16_t get_packet_id(const IPBus& b) { return b.pid; }
void set_packet_id(IPBus& b, uint16_t pid) { b.set_packet_id(pid); }
// Copies the bus's buffer into a new byte vector, so the Python bytes object holds its own bytes.
py::PyBytes buffer(const IPBus& b) { return {std::vector<uint8_t>(b.buffer().begin(), b.buffer().end())}; }
// Keeps only the error of get_status; on success its value is dropped and an empty tuple stands
// for success.
IPBusResult<std::tuple<>> status(IPBus& b) {
  if (auto r = b.get_status(); !r) return std::unexpected(r.error());
  return std::tuple<>{};
}
uint16_t expected_pid(const IPBus& b) { return b.expected_pid; }
// Unlike expected_pid, which reads a field, this calls target_next_pid on a non-const bus and can
// fail.
IPBusResult<uint16_t> target_next_expected_pid(IPBus& b) { return b.target_next_pid(); }

}  // namespace

TK_PY_CLASS(tk::IPBusPacketType, "IPBusPacketType",
            "The IPBus standard encodes several packet types.\n\nThe packet type then will \ninstruct the receiver to "
            "either \nwrite/read/etc. values from its\nregisters.\n\nTechnically, the IPBusPacketType is \nonly 1 byte!",
            py::enumeration<tk::IPBusPacketType>());

// status and target_next_expected_pid are getters, so merely reading those attributes runs the bus
// calls above.
TK_PY_CLASS(IPBus, "IPBus", "Implementation of an IPBus control packet",
            py::constructor<IPBus, &connect>("(target_address)"),
            py::method<&bus_read>("read", "(addr)", ""),
            py::method<&read_multiple>("read_multiple", "(addr, nwords, increment_addr)", ""),
            py::method<&bus_write>("write", "(addr, data)", ""),
            py::method<&realign>("realign_packet_id", "()", "Set the packet id to that what is expected from the targetr"),
            py::method<&get_packet_id>("get_packet_id", "()", ""),
            py::method<&set_packet_id>("set_packet_id", "(pid)", ""),
            py::getter<&buffer>("buffer", ""),
            py::getter<&status>("status", "Make a IPBus status query"),
            py::getter<&expected_pid>("expected_pid", ""),
            py::getter<&target_next_expected_pid>("target_next_expected_pid",
                                                  "Get the next packet id, which is expected by the target"));
