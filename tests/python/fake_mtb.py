"""A fake master trigger board for tests: a UDP responder on 127.0.0.1 in a
subprocess (the client keeps the interpreter lock while it waits, so the
board cannot be a thread of the test process).  It answers IPbus status
queries with its next expected packet id, reads from a register map and
from a FIFO at 0x11, and stores writes; it stops after a bounded time.
Commands reach it over a pipe: JSON lines on stdin, answers on stdout.

Misbehaviour on command ("misbehave", for at most `seconds`, after which the
board falls silent): "status" answers control requests with status packets
only, "newer" with replies carrying the id after the request's (taking none
of them: its next expected id stays), "short" has read replies declare their
words but carry only the first.  One-shot modes for the next write:
"write_status" answers it with a status packet and leaves it undone,
"write_late" carries it out and holds its reply back until just before the
answer to the next control request, "write_drop" carries it out and loses
the reply, "write_lost" is a write that never reached the board (no id
taken, nothing done).  "stale" sends, at once, a status reply and a read
reply nobody asked for to a port; "pid" sets the next expected packet id.
A one-shot write mode given with "lose_status" (true, or a count) also
leaves the status queries after that write unanswered, one or that many.
"losses" scripts the fate of the next control requests of any kind
("requests": a list of "lost", "drop", "late" or "normal", with the
meanings of the write modes) and has the next "status" status replies lost
(0: none more).  "random" loses at random from now on, drawn from a
generator seeded with "seed" (none: the loss ends): per control request,
the chance in percent that it is lost ("request"), else that its reply is
("reply"), else that its reply comes late ("late"); per status query, that
its reply is lost ("status"), and per reply sent, that the network sends
it again just before the answer to one of the next one to three datagrams
("dup").  "before_status" sends datagrams (hex texts, "hex") just before
the answer to the next status query; "before_reply" sends datagrams, and
the replies sent so far to the control requests numbered in "replay",
just before the answer to the next control request.  The one-shot mode
"read_as_write" answers the next read with a write reply under its id.
"rules" sets how the board counts ids:
"strict" drops control requests under an id it does not expect; "zero" is
"use" (0 follows 0xFFFF), "drop" (1 follows 0xFFFF and a request under 0
is dropped), "aside" (1 follows 0xFFFF and a request under 0 is carried
out and answered without counting it) or "unchecked" (0 follows 0xFFFF,
and a request under 0 that comes while another id is expected is carried
out and answered without counting it).  The state answered to every
command lists the writes carried out, the write requests received (id and
address, lost ones included), the ids of all control requests received
("ids"), the ids of the requests the rules dropped and the number of status
queries received ("statuses").
"""
import json
import random
import select
import socket
import struct
import sys
import time

LIFETIME_S = 120.0


def status_reply(next_pid):
    reply = bytearray(64)
    reply[0:4] = struct.pack(">I", 0x200000F1)
    reply[13:15] = struct.pack(">H", next_pid)
    return bytes(reply)


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)
    regs, fifo, writes = {}, [], []
    received, dropped, ids, statuses = [], [], [], 0
    strict, zero, lose_status, lose_next_status = False, "use", 0, 0
    script, loss, rng = [], None, None
    next_pid, silent = 0, False
    late = []  # replies held back until the next control request
    dups = []  # [datagrams to come, reply] sent again by the network
    before_status, before_reply, sent_replies = [], [], []
    mode, mode_end = None, None
    end = time.monotonic() + LIFETIME_S
    while time.monotonic() < end:
        ready, _, _ = select.select([sock, sys.stdin], [], [], 0.05)
        # Every datagram that arrived before a command is handled first, so
        # the state answered tells all the client sent before it (a client
        # that gave up waiting has still sent its requests).
        if sys.stdin in ready and sock not in ready:
            line = sys.stdin.readline()
            if not line:
                return
            cmd = json.loads(line)
            op = cmd["op"]
            if op == "set":
                regs.update({int(k): v for k, v in cmd["regs"].items()})
            elif op == "fifo":
                fifo.extend(cmd["words"])
            elif op == "silent":
                silent = cmd["on"]
            elif op == "misbehave":
                mode = cmd["mode"]
                mode_end = time.monotonic() + cmd.get("seconds", LIFETIME_S)
                lose_status = int(cmd.get("lose_status", 0))
            elif op == "losses":
                script = list(cmd.get("requests", []))
                lose_next_status = cmd.get("status", 0)
            elif op == "random":
                loss = cmd if cmd.get("seed") is not None else None
                rng = random.Random(cmd["seed"]) if loss else None
            elif op == "rules":
                strict, zero = cmd.get("strict", False), cmd.get("zero", "use")
            elif op == "pid":
                next_pid = cmd["next"]
            elif op == "before_status":
                before_status.extend(bytes.fromhex(h) for h in cmd["hex"])
            elif op == "before_reply":
                before_reply.extend(bytes.fromhex(h) for h in cmd.get("hex", []))
                before_reply.extend(sent_replies[i] for i in cmd.get("replay", []))
            elif op == "stale":
                target = ("127.0.0.1", cmd["port"])
                sock.sendto(status_reply(0xBEEF), target)
                sock.sendto(struct.pack(">III", 0x200000F0 | (0xBEEE << 8), 0x20000120, 666), target)
            answer = {"regs": {str(k): v for k, v in regs.items()}, "writes": writes, "fifo": len(fifo),
                      "received": received, "dropped": dropped, "ids": ids, "statuses": statuses}
            print(json.dumps(answer), flush=True)
        if sock in ready:
            data, peer = sock.recvfrom(2048)
            if mode is not None and time.monotonic() > mode_end:
                mode, silent = None, True
            if silent or len(data) < 4:
                continue

            def send_reply(reply):
                sock.sendto(reply, peer)
                if loss and loss.get("dup", 0) > 0 and rng.random() * 100 < loss["dup"]:
                    dups.append([rng.randint(1, 3), reply])

            for dup in dups:
                dup[0] -= 1
                if dup[0] == 0:
                    sock.sendto(dup[1], peer)
            dups[:] = [d for d in dups if d[0] > 0]
            header = struct.unpack(">I", data[:4])[0]
            if header & 0xF == 1:
                statuses += 1
                for d in before_status:
                    sock.sendto(d, peer)
                before_status.clear()
                if lose_next_status > 0:
                    lose_next_status -= 1
                elif not (loss and rng.random() * 100 < loss.get("status", 0)):
                    send_reply(status_reply(next_pid))
                continue
            if len(data) < 12:
                continue
            pid = (header >> 8) & 0xFFFF
            trans, addr = struct.unpack(">II", data[4:12])
            ptype, count = (trans >> 4) & 0xF, (trans >> 8) & 0xFF
            ids.append(pid)
            if ptype == 1:
                received.append([pid, addr])
            # What becomes of this request: "lost" (never reached the board),
            # "drop" (reply lost), "late" (reply held back), "status" (a
            # status packet for an answer, left undone), or nothing.
            act = None
            if ptype == 1 and mode in ("write_status", "write_late", "write_drop", "write_lost"):
                act = mode[len("write_"):]
                mode = None
                lose_next_status, lose_status = lose_status, 0
            elif ptype in (0, 2) and mode == "read_as_write":
                act, mode = "as_write", None
            elif script:
                act = script.pop(0)
            elif loss:
                draw = lambda key: rng.random() * 100 < loss.get(key, 0)  # noqa: E731
                act = "lost" if draw("request") else "drop" if draw("reply") else "late" if draw("late") else None
            if act == "lost":
                continue
            aside = pid == 0 and (zero == "aside" or (zero == "unchecked" and next_pid != 0))
            if (pid == 0 and zero == "drop") or (strict and not aside and pid != next_pid):
                dropped.append(pid)
                continue
            for held in late:
                send_reply(held)
            late.clear()
            for d in before_reply:
                sock.sendto(d, peer)
            before_reply.clear()
            if act == "status":
                sock.sendto(status_reply(next_pid), peer)
                continue
            # Three answers to every request: the client never runs out of
            # datagrams, however late this process answers.
            if mode == "status":
                for _ in range(3):
                    sock.sendto(status_reply(next_pid), peer)
                continue
            if mode == "newer":
                newer = (pid + 1) & 0xFFFF
                for _ in range(3):
                    sock.sendto(struct.pack(">III", 0x200000F0 | (newer << 8), 0x20000100 | (ptype << 4), 0), peer)
                continue
            if not aside:
                next_pid = (pid + 1) & 0xFFFF or (0 if zero in ("use", "unchecked") else 1)
            out = [0x200000F0 | (pid << 8)]
            if act == "as_write":
                out.append(0x20000110)
            elif ptype in (0, 2):
                words = []
                for i in range(count):
                    if addr == 0x11:
                        if not fifo:
                            break
                        words.append(fifo.pop(0))
                    else:
                        words.append(regs.get(addr + i if ptype == 0 else addr, 0))
                out.append(0x20000000 | (len(words) << 8) | (ptype << 4))
                out.extend(words[:1] if mode == "short" else words)
            else:
                value = struct.unpack(">I", data[12:16])[0]
                regs[addr] = value
                writes.append([addr, value])
                out.append(0x20000100 | (ptype << 4))
            reply = struct.pack(f">{len(out)}I", *out)
            sent_replies.append(reply)
            if act == "late":
                late.append(reply)
            elif act != "drop":
                send_reply(reply)


if __name__ == "__main__":
    main()
