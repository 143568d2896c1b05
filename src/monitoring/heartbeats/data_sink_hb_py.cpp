// Python face of DataSinkHB and DataSinkHBSeries (submodule monitoring): read-only, with the
// record interface and the dictionary view of the monitoring records, and
// its row of TofPacket.unpack.
#include "monitoring/heartbeats/data_sink_hb.hpp"
#include "python/bind.hpp"
#include "python/moni.hpp"
#include "python/moni_series.hpp"
#include "python/record.hpp"
#include "python/unpack.hpp"

namespace py = tk::py;
using HB = tk::DataSinkHB;

TK_PY_CLASS(HB, "DataSinkHB", "",
            py::constructor<HB>(),
            py::record_interface<HB, py::ReprStyle::PyWrapper>(),
            py::dictionary_view<HB>(),
            py::getter<&HB::met>("met", "Mission elapsed time"),
            py::getter<&HB::n_packets_sent>("n_packets_sent", ""),
            py::getter<&HB::n_packets_incoming>("n_packets_incoming", ""),
            py::getter<&HB::n_bytes_written>("n_bytes_written", ""),
            py::getter<&HB::n_evid_chunksize>("n_evid_chunksize", ""),
            py::getter<&HB::evid_missing>("evid_missing", ""),
            py::getter<&HB::evid_check_len>("evid_check_len", ""),
            py::getter<&HB::n_pack_write_disk>("n_pack_write_disk", ""),
            py::getter<&HB::timestamp>("timestamp", ""));

TK_PY_UNPACK_ROW(tk::TofPacketType::DataSinkHB, HB);

TK_PY_CLASS(tk::MoniSeries<HB>, "DataSinkHBSeries", "", py::series_interface<HB>());
