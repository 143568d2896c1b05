"""A first look at tarvik_core: its version and what each submodule offers."""
import tarvik_core

print("tarvik_core", tarvik_core.get_version())
for name in tarvik_core.__all__[1:]:
    sub = getattr(tarvik_core, name)
    print(f"  {name}: {', '.join(getattr(sub, '__all__', [])) or '(nothing yet)'}")


def tof_run_demo(n_events=300, n_files=3):
    """Writes a small run of random TofEvents (protocol V2, with readout-board
    events) in the run-file naming scheme, reads it back with TofPacketReader
    and unpacks the events."""
    import logging
    import os
    import tempfile

    from tarvik_core import events, io

    # No instrument database here: the readers would log that they found no
    # paddles, and every hit that its paddle is unknown.
    logging.getLogger("tarvik_core").setLevel(logging.CRITICAL)

    with tempfile.TemporaryDirectory() as run_dir:
        # Random events; those that carry readout-board events are V2 ones.
        written = []
        while len(written) < n_events:
            event = events.TofEvent.from_random()
            if event.rb_events:
                written.append(event)
        for subrun in range(n_files):
            name = io.get_runfilename(1, subrun, None, f"240501_12000{subrun}UTC", True)
            with open(os.path.join(run_dir, name), "wb") as f:
                for event in written[subrun::n_files]:
                    f.write(bytes(event.pack().to_bytestream()))

        reader = io.TofPacketReader(run_dir)
        print(f"\nA run of {len(reader.filenames)} files, e.g. {os.path.basename(reader.filenames[0])}")
        print("  run data of its name:", io.get_rundata_from_file(reader.filenames[0]))
        n_packets = reader.count_packets()
        n_events = n_hits = n_boards = n_waveforms = 0
        for packet in reader:
            event = events.TofEvent.unpack(packet)
            n_events += 1
            n_hits += len(event.hits)
            n_boards += len(event.rb_events)
            n_waveforms += len(event.waveforms)
        print(f"  {n_packets} packets -> {n_events} events, {n_hits} hits, "
              f"{n_boards} readout-board events, {n_waveforms} waveforms")


tof_run_demo()
