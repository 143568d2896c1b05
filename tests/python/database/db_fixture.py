"""Helpers of the database tests: a small instrument database made with the
standard library's sqlite3, a collector of log records, and a watch on named
pipes."""
import logging
import sqlite3
import subprocess
import sys

SCHEMA = {
    "tof_db_paddle": "paddle_id, volume_id, panel_id, mtb_link_id, rb_id, rb_chA, rb_chB, ltb_id, ltb_chA, "
    "ltb_chB, pb_id, pb_chA, pb_chB, cable_len, dsi, j_rb, j_ltb, height, width, length, normal_x, normal_y, "
    "normal_z, global_pos_x_l0, global_pos_y_l0, global_pos_z_l0, global_pos_x_l0_A, global_pos_y_l0_A, "
    "global_pos_z_l0_A, global_pos_x_l0_B, global_pos_y_l0_B, global_pos_z_l0_B, coax_cable_time, "
    "harting_cable_time",
    "tof_db_trackerstrip": "strip_id, layer, row, module, channel, global_pos_x_l0, global_pos_y_l0, "
    "global_pos_z_l0, global_pos_x_det_l0, global_pos_y_det_l0, global_pos_z_det_l0, principal_x, principal_y, "
    "principal_z, volume_id",
    "tof_db_trackerstripmask": "data_id, strip_id, volume_id, utc_timestamp_start, utc_timestamp_stop, name, active",
    "tof_db_trackerstrippedestal": "data_id, strip_id, volume_id, utc_timestamp_start, utc_timestamp_stop, name, "
    "pedestal_mean, pedestal_sigma, is_mean_value",
    "tof_db_trackerstripcmnnoise": "data_id, strip_id, volume_id, utc_timestamp_start, utc_timestamp_stop, name, "
    "gain, pulse_chn, pulse_avg, gain_is_mean, pulse_is_mean",
    "tof_db_trackerstriptransferfunction": "data_id, strip_id, volume_id, utc_timestamp_start, utc_timestamp_stop, "
    "name, pol_a2_0, pol_a2_1, pol_a2_2, pol_b3_0, pol_b3_1, pol_b3_2, pol_b3_3, pol_c3_0, pol_c3_1, pol_c3_2, "
    "pol_c3_3, pol_d3_0, pol_d3_1, pol_d3_2, pol_d3_3",
    "tof_db_tofpaddletimingconstant": "data_id, paddle_id, volume_id, utc_timestamp_start, utc_timestamp_stop, "
    "name, version, timing_constant",
}


def paddle(paddle_id, rb_id, rb_chA, rb_chB, **extra):
    """One tof_db_paddle row: every column 0 unless given."""
    cols = [c.strip() for c in SCHEMA["tof_db_paddle"].split(",")]
    row = dict.fromkeys(cols, 0)
    row.update(paddle_id=paddle_id, rb_id=rb_id, rb_chA=rb_chA, rb_chB=rb_chB, **extra)
    return [row[c] for c in cols]


class Db:
    def __init__(self, path):
        self.path = str(path)
        with sqlite3.connect(self.path) as con:
            for table, cols in SCHEMA.items():
                con.execute(f"CREATE TABLE {table} ({cols})")

    def insert(self, table, *rows):
        with sqlite3.connect(self.path) as con:
            for row in rows:
                con.execute(f"INSERT INTO {table} VALUES ({', '.join('?' * len(row))})", row)

    def execute(self, sql):
        with sqlite3.connect(self.path) as con:
            con.execute(sql)


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(level=1)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def errors(self):
        return [r.getMessage() for r in self.records if r.levelno == logging.ERROR]


class PipeWatch:
    """Context manager watching named pipes for readers: a writer coming and
    going unblocks an open for reading, so code that should never open the
    pipes fails a check instead of hanging.  The writer runs in a process of
    its own, as the module keeps the interpreter lock while it waits.
    `opened` tells whether anyone opened one of the pipes."""

    _SCRIPT = """
import os, select, sys
opened = False
while not select.select([sys.stdin], [], [], 0.005)[0]:
    for path in sys.argv[1:]:
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            opened = True
        except OSError:
            pass
print(opened)
"""

    def __init__(self, *paths):
        self.paths = [str(p) for p in paths]
        self.opened = None

    def __enter__(self):
        self._proc = subprocess.Popen([sys.executable, "-c", self._SCRIPT, *self.paths],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        return self

    def __exit__(self, *exc):
        out, _ = self._proc.communicate("")
        self.opened = out.strip() != "False"
