# SPDX-License-Identifier: GPL-3.0-or-later
"""The window as a screen reader sees it, through AT-SPI."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from desktop import wait_until  # noqa: E402


class Node:
    """One accessible object, read once."""

    def __init__(self, accessible):
        self.accessible = accessible
        self.role = accessible.get_role_name()
        self.name = accessible.get_name()
        states = accessible.get_state_set()
        self.showing = states.contains(Atspi.StateType.SHOWING)
        self.focused = states.contains(Atspi.StateType.FOCUSED)
        self.labelled_by = [
            relation.get_target(i).get_name()
            for relation in accessible.get_relation_set()
            if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY
            for i in range(relation.get_n_targets())
        ]

    def key_bindings(self):
        action = self.accessible.get_action_iface()
        return [action.get_key_binding(i) for i in range(action.get_n_actions())] if action else []

    def value(self):
        return self.accessible.get_value_iface().get_current_value()

    def extents(self):
        box = self.accessible.get_extents(Atspi.CoordType.WINDOW)
        return box.x, box.y, box.width, box.height


def application(name="memstatus"):
    def find():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            candidate = desktop.get_child_at_index(i)
            if candidate is not None and candidate.get_name() == name:
                return candidate
        return None

    return wait_until(find)


def nodes(app):
    """Every accessible object of the application, in tree order."""
    found = []

    def walk(accessible):
        found.append(Node(accessible))
        for i in range(accessible.get_child_count()):
            walk(accessible.get_child_at_index(i))

    walk(app)
    return found


def find(app, role, name=None, showing=None):
    for node in nodes(app):
        if node.role == role and (name is None or node.name == name) and \
                (showing is None or node.showing == showing):
            return node
    return None


def labelled(app, caption):
    """The value label that the caption labels."""
    for node in nodes(app):
        if node.role == "label" and caption in node.labelled_by:
            return node
    return None


def focused(app):
    return next((node for node in nodes(app) if node.focused), None)
