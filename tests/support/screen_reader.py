"""Reads and drives the application's real window from outside its process, the way a screen reader
does: over the AT-SPI accessibility bus that scripts/test-env runs, with the window on the test's X
display (VEXA_TEST_X_DISPLAY).

Waits end when their condition holds; the limit only turns a hang into a readable failure."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ElementTree

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, Gio, GLib  # noqa: E402

PATIENCE_SECONDS = 60

# Roles a user operates; each of them needs a name.
CONTROL_ROLES = {
    'push button', 'toggle button', 'check box', 'radio button', 'combo box', 'text', 'password text',
    'slider', 'spin button', 'menu item', 'radio menu item', 'check menu item', 'page tab', 'link',
}


class StringTables:
    """The application's string tables, read from its resource files the way it reads them: per
    language the files L, L-permissions, L-translation, L-scroll, L-caption, L-desktop and L-journal, later ones
    winning."""

    def __init__(self, folder):
        self._folder = folder
        self._tables = {}

    def table(self, language):
        if language not in self._tables:
            texts = {}
            for suffix in ('', '-permissions', '-translation', '-scroll', '-caption', '-desktop', '-journal'):
                path = os.path.join(self._folder, language + suffix + '.xml')
                if os.path.exists(path):
                    for element in ElementTree.parse(path).iter('string'):
                        if element.get('name') is not None:
                            texts[element.get('name')] = ''.join(element.itertext())
            self._tables[language] = texts
        return self._tables[language]

    def text(self, key, language, *values):
        found = self.table(language).get(key, self.table('en').get(key, key))
        return re.sub(r'\{(\d)\}', lambda m: values[int(m.group(1))] if int(m.group(1)) < len(values) else m.group(0),
                      found)


def pump(seconds=0.0):
    """Lets the accessibility bus deliver what it has (events), for at least `seconds`."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(condition, what):
    """Returns the first true value of `condition()`, letting events in between."""
    end = time.monotonic() + PATIENCE_SECONDS
    while True:
        try:
            value = condition()
        except GLib.Error:
            # The tree changed under the walk (a screen was replaced); look again.
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError('never happened: ' + what)
        pump(0.05)


def turn_on_screen_reader():
    """What a screen reader does when it starts: tells the desktop that it runs, which turns on the
    applications' accessibility bridges."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.freedesktop.DBus.Properties', 'Set',
                  GLib.Variant('(ssv)', ('org.a11y.Status', 'ScreenReaderEnabled', GLib.Variant('b', True))),
                  None, Gio.DBusCallFlags.NONE, -1, None)


def descendants(node):
    yield node
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield from descendants(child)


def is_showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def has_state(node, state):
    return node.get_state_set().contains(state)


def text_of(node):
    """The whole text of an object with the Text interface."""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def act(node, action):
    """Runs the named action (Press, Toggle…) of an object, as a screen reader's command does."""
    for index in range(Atspi.Action.get_n_actions(node)):
        if Atspi.Action.get_action_name(node, index) == action:
            Atspi.Action.do_action(node, index)
            return
    raise AssertionError('%s %r has no action %s' % (node.get_role_name(), node.get_name(), action))


def as_cycle_like(stops, expected):
    """`stops`, a cycle, read from where it matches `expected` (unchanged if it never does)."""
    for start in range(len(stops)):
        if stops[start:] + stops[:start] == expected:
            return expected
    return stops


def identity(node):
    """What tells one object on the bus from another: its application's process and its path."""
    return (node.get_process_id(), node.path) if node is not None else None


def press_key(key):
    """A key press on the test display, through the X server's input extension, as from a keyboard."""
    environment = dict(os.environ, DISPLAY=os.environ['VEXA_TEST_X_DISPLAY'])
    subprocess.run(['xdotool', 'key', key], env=environment, check=True)


def set_text(node, value):
    Atspi.EditableText.set_text_contents(node, value)


class CaptionService:
    """The local reference captioning service on a free loopback port, playing a caption script."""

    def __init__(self, executable, script):
        self._folder = tempfile.mkdtemp(prefix='vexa-service-')
        script_path = os.path.join(self._folder, 'script.json')
        with open(script_path, 'w', encoding='utf-8') as out:
            json.dump(script, out)
        # A state file of its own: the service holds its state file exclusively, and other suites run
        # services beside this one.
        self._process = subprocess.Popen([executable, '--port', '0', '--script', script_path,
                                          '--state', os.path.join(self._folder, 'state.sqlite')],
                                         stdout=subprocess.PIPE, text=True)
        match = re.search(r'https?://[0-9.]+:[0-9]+', self._process.stdout.readline())
        if not match:
            self.stop()
            raise AssertionError('the captioning service did not start')
        self.origin = match.group(0)

    def stop(self):
        self._process.kill()
        self._process.wait()
        shutil.rmtree(self._folder, ignore_errors=True)


class AccessibleApplication:
    """The application's window, started on the test display with settings and a keyring item of its
    own, and its object on the accessibility bus."""

    def __init__(self, executable, settings, origin='http://127.0.0.1:9', arguments=()):
        display = os.environ.get('VEXA_TEST_X_DISPLAY')
        if not display:
            raise AssertionError('no test display: run inside scripts/test-env')
        turn_on_screen_reader()
        self._folder = tempfile.mkdtemp(prefix='vexa-screen-reader-')
        settings_path = os.path.join(self._folder, 'settings.json')
        with open(settings_path, 'w', encoding='utf-8') as out:
            json.dump(settings, out)
        self.keyring_service = 'vexa-screen-reader-test-%d' % os.getpid()
        environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM='xcb')
        self._process = subprocess.Popen(
            [executable, '--account-api', origin, '--keyring-service', self.keyring_service, '--settings',
             settings_path, *arguments], env=environment)
        self.root = wait_for(self._find_root, 'the application on the accessibility bus')

    def _find_root(self):
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            candidate = desktop.get_child_at_index(index)
            if candidate is not None and candidate.get_process_id() == self._process.pid \
                    and candidate.get_child_count() > 0:
                return candidate
        return None

    def find_all(self, role=None, name=None, showing_only=True):
        return [node for node in descendants(self.root)
                if (role is None or node.get_role_name() == role)
                and (name is None or node.get_name() == name)
                and (not showing_only or is_showing(node))]

    def find(self, role, name=None):
        found = self.find_all(role, name)
        return found[0] if found else None

    def wait_for_object(self, role, name=None):
        return wait_for(lambda: self.find(role, name), '%s %r' % (role, name))

    def controls(self, within=None):
        """The (role, name) of every showing control below `within` (default: everything), in tree
        order."""
        return [(node.get_role_name(), node.get_name()) for node in descendants(within or self.root)
                if node.get_role_name() in CONTROL_ROLES and is_showing(node)]

    def tab_stops(self, limit=80):
        """Presses Tab on the keyboard until the focus is back where the first Tab put it; the (role,
        name) of every object of this application the focus visited, in order, as a screen reader learns
        them: from the focus events. The keys go to the display's focused window: nothing else may take
        input on the display meanwhile."""
        recorder = EventRecorder(['object:state-changed:focused'])
        try:
            stops = []
            keys = []
            for _ in range(limit):
                seen = len(recorder.events)
                press_key('Tab')

                def arrived():
                    gained = [source for _, source, detail, _ in recorder.events[seen:]
                              if detail and source and source.get_process_id() == self._process.pid]
                    return gained[-1] if gained else None
                node = wait_for(arrived, 'the focus moving on Tab after %r' % (stops[-1:],))
                # Let a focus that moves on at once (to a proxy) arrive too.
                pump(0.1)
                node = arrived()
                key = identity(node)
                if keys and key == keys[0]:
                    return stops
                keys.append(key)
                stops.append((node.get_role_name(), node.get_name()))
            raise AssertionError('Tab never came back to its first stop: %r' % stops)
        finally:
            recorder.close()

    def close(self):
        self._process.kill()
        self._process.wait()
        subprocess.run(['secret-tool', 'clear', 'service', self.keyring_service, 'account', 'session'], check=False)
        shutil.rmtree(self._folder, ignore_errors=True)


class EventRecorder:
    """Records AT-SPI events of the given types as a screen reader receives them: type, source, detail1
    and what `read(event)` finds right then (what a screen reader would present), in arrival order."""

    def __init__(self, event_types, read=lambda event: None):
        self.events = []
        self._types = event_types
        self._read = read
        self._listener = Atspi.EventListener.new(self._record)
        for event_type in event_types:
            self._listener.register(event_type)

    def _record(self, event):
        try:
            self.events.append((event.type, event.source, event.detail1, self._read(event)))
        except GLib.Error:
            self.events.append((event.type, None, event.detail1, None))

    def close(self):
        for event_type in self._types:
            self._listener.deregister(event_type)
