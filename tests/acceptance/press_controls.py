"""Presses controls of a running application over the accessibility bus, as a screen reader's user
does, for screens that take no other input (weston's headless backend has no input devices).

    press_controls.py PID ROLE=NAME…

Each control is waited for, then its first action (press, toggle) is run."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))

from screen_reader import Atspi, descendants, is_showing, wait_for  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        candidate = desktop.get_child_at_index(index)
        if candidate is not None and candidate.get_process_id() == pid and candidate.get_child_count() > 0:
            return candidate
    return None


def control(root, role, name):
    for node in descendants(root):
        if node.get_role_name() == role and node.get_name() == name and is_showing(node):
            return node
    return None


def main():
    pid = int(sys.argv[1])
    root = wait_for(lambda: application(pid), 'the application on the accessibility bus')
    for spec in sys.argv[2:]:
        role, name = spec.split('=', 1)
        Atspi.Action.do_action(wait_for(lambda: control(root, role, name), spec), 0)


if __name__ == '__main__':
    main()
