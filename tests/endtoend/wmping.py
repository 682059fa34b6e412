# SPDX-License-Identifier: GPL-3.0-or-later
"""Pings an X window as a window manager does (_NET_WM_PING) and times the answer. Desktops
grey a window that does not answer within about five seconds and offer to kill it."""
import select
import time

from Xlib import X, display, protocol


class Pinger:
    def __init__(self, window_id):
        self.display = display.Display()
        self.root = self.display.screen().root
        # The answer goes to the root window, for whoever watches its structure.
        self.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.window = self.display.create_resource_object("window", int(window_id))
        self.protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.ping_atom = self.display.intern_atom("_NET_WM_PING")
        self.serial = 0

    def ping(self, timeout):
        """Seconds until the window answered, or None when it did not within `timeout`."""
        self.serial += 1
        self.window.send_event(protocol.event.ClientMessage(
            window=self.window, client_type=self.protocols,
            data=(32, [self.ping_atom, self.serial, self.window.id, 0, 0])),
            event_mask=X.NoEventMask)
        self.display.flush()
        start = time.monotonic()
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                if event.type == X.ClientMessage and event.client_type == self.protocols and \
                        list(event.data[1][:2]) == [self.ping_atom, self.serial]:
                    return time.monotonic() - start
            left = timeout - (time.monotonic() - start)
            if left <= 0:
                return None
            select.select([self.display.fileno()], [], [], left)

    def close(self):
        self.display.close()
