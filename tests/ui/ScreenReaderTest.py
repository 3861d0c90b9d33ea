"""The screens as a screen reader meets them: the application's real window on the test display, read
and driven over the AT-SPI accessibility bus from outside its process.

    ScreenReaderTest.py --application PATH --service PATH --strings DIR [TestCase…]

PATH of vexa-test-application and vexa-caption-service, DIR of the string tables."""

import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))

from screen_reader import (CONTROL_ROLES, AccessibleApplication, Atspi, CaptionService, EventRecorder,  # noqa: E402
                           StringTables, act, as_cycle_like, descendants, has_state, is_showing, set_text, text_of,
                           wait_for)

ARGUMENTS = None
STRINGS = None


def texts(language):
    return lambda key, *values: STRINGS.text(key, language, *values)


class LoginScreenTest(unittest.TestCase):
    def setUp(self):
        self.app = AccessibleApplication(ARGUMENTS.application, {'uiLanguage': 'ja'})
        self.addCleanup(self.app.close)

    @staticmethod
    def controls(language):
        t = texts(language)
        return [('combo box', t('ui_language')), ('text', t('username')), ('password text', t('password')),
                ('push button', t('login'))]

    def test_controls_are_named_in_the_interface_language_and_follow_a_switch(self):
        app = self.app
        app.wait_for_object('password text')
        self.assertEqual(app.controls(), self.controls('ja'))
        menu = app.find('combo box')
        self.assertEqual(text_of(menu), '日本語')
        self.assertTrue(has_state(menu, Atspi.StateType.EXPANDABLE))

        # Choosing English from the language menu, with the screen reader's commands only.
        act(menu, 'Press')
        # The open list is the menu's child.
        popup = wait_for(lambda: menu.get_child_count() and menu.get_child_at_index(0), 'the open list')
        self.assertEqual((popup.get_role_name(), popup.get_name()), ('popup menu', STRINGS.text('ui_language', 'ja')))
        rows = [node for node in descendants(popup) if node.get_role_name() == 'radio button']
        self.assertEqual([(row.get_name(), has_state(row, Atspi.StateType.CHECKED)) for row in rows],
                         [('简体中文', False), ('English', False), ('日本語', True)])
        act(rows[1], 'Toggle')
        wait_for(lambda: app.controls() == self.controls('en'), 'the controls renamed in English')
        self.assertEqual(text_of(app.find('combo box')), 'English')

    def test_tab_visits_the_named_controls_in_reading_order(self):
        app = self.app
        app.wait_for_object('password text')
        expected = self.controls('ja')
        self.assertEqual(as_cycle_like(app.tab_stops(), expected), expected)


# Three lines, each spoken word by word (revisions) and then final; a correction of the second after it
# was final never makes it final again.
SCRIPT = {'lines': [
    {'text': 'One two three four.', 'start': 300, 'end': 1300},
    {'text': 'Five six seven.', 'start': 1500, 'end': 2300, 'correction': {'at': 2500, 'text': 'Five, six, seven.'}},
    {'text': 'Eight nine ten.', 'start': 2700, 'end': 3500},
]}


class CaptionWindowTest(unittest.TestCase):
    """Signed in (through the screen reader's own text and action interfaces), in German."""

    @classmethod
    def setUpClass(cls):
        cls.t = staticmethod(texts('de'))
        cls.service = CaptionService(ARGUMENTS.service, SCRIPT)
        try:
            cls.app = AccessibleApplication(
                ARGUMENTS.application,
                {'uiLanguage': 'de', 'source': 'microphone', 'targets': ['en', 'ar'], 'pinned': False,
                 'showOriginal': True, 'opacity': 1.0, 'translationMode': 'realtime'},
                origin=cls.service.origin)
        except BaseException:
            cls.service.stop()
            raise
        try:
            app, t = cls.app, cls.t
            set_text(app.wait_for_object('text', t('username')), 'demo')
            set_text(app.find('password text'), 'vexa-demo')
            act(app.find('push button', t('login')), 'Press')
            app.wait_for_object('push button', t('start'))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.service.stop()

    def test_1_controls_panes_meter_and_status_are_exposed(self):
        app, t = self.app, self.t
        self.assertEqual(app.controls(), [
            ('push button', t('pin')), ('push button', t('settings')), ('push button', t('logout')),
            ('combo box', t('microphone')), ('push button', t('start')), ('push button', t('hide_original')),
            ('push button', t('text_smaller')), ('push button', t('text_larger')), ('push button', t('export')),
            ('text', t('original')), ('text', 'English'), ('text', 'العربية')])
        # Each pane exposes its text: the placeholders, each translation pane waiting in its own language.
        self.assertEqual({pane.get_name(): text_of(pane) for pane in app.find_all('text')}, {
            t('original'): t('welcome'),
            'English': STRINGS.text('subtitle_waiting_translation', 'en'),
            'العربية': STRINGS.text('subtitle_waiting_translation', 'ar')})
        meter = app.find('progress bar')
        self.assertEqual((meter.get_name(), meter.get_description()),
                         (t('audio_peak_tooltip'), t('audio_peak_value', '−∞')))
        status = app.find('status bar')
        self.assertIn(t('ready'), [node.get_name() for node in descendants(status) if node.get_role_name() == 'label'])

    def test_2_settings_panel_controls_are_named_with_their_state(self):
        app, t = self.app, self.t
        act(app.find('push button', t('settings')), 'Press')
        panel = app.wait_for_object('dialog', t('settings'))
        self.addCleanup(lambda: wait_for(lambda: not app.find('dialog', t('settings')), 'the panel closed'))
        targets = ['English', '简体中文', '日本語', '한국어', 'Français', 'Deutsch', 'Español', 'العربية']
        expected = ([('push button', t('close'), None)]
                    + [('radio button', label, label == '100%') for label in ('40%', '60%', '80%', '100%')]
                    + [('check box', t('minimal_mode'), False), ('check box', t('caption_outline'), False)]
                    + [('radio button', name, False) for name in ('简体中文', 'English', '日本語')]
                    + [('check box', name, name in ('English', 'العربية')) for name in targets]
                    + [('radio button', t('subtitle_translation_mode_realtime'), True),
                       ('radio button', t('subtitle_translation_mode_complete'), False),
                       ('check box', t('show_original'), True),
                       ('combo box', t('microphone_device'), None), ('combo box', t('output_device'), None),
                       ('slider', t('original'), None), ('slider', t('target_languages'), None),
                       ('check box', t('keep_transcript'), True), ('push button', t('clear_transcripts'), None),
                       ('check box', t('technical_details'), False),
                       ('push button', t('demo'), None), ('push button', t('check_updates'), None),
                       ('push button', t('logout'), None), ('push button', t('close'), None)])
        found = []
        for node in descendants(panel):
            role = node.get_role_name()
            if role in CONTROL_ROLES and is_showing(node):
                checkable = role in ('radio button', 'check box')
                found.append((role, node.get_name(), has_state(node, Atspi.StateType.CHECKED) if checkable else None))
        self.assertEqual(found, expected)
        for menu in app.find_all('combo box'):
            if menu.get_name() in (t('microphone_device'), t('output_device')):
                self.assertEqual(text_of(menu), t('default_device'))
        mode = app.find('radio button', t('subtitle_translation_mode_realtime'))
        self.assertEqual(mode.get_description(), t('subtitle_translation_mode_realtime_help'))
        act(app.find_all('push button', t('close'))[-1], 'Press')

    def test_2b_tab_visits_only_named_controls_in_reading_order(self):
        app, t = self.app, self.t
        expected = app.controls()
        self.assertEqual(as_cycle_like(app.tab_stops(), expected), expected)
        act(app.find('push button', t('settings')), 'Press')
        panel = app.wait_for_object('dialog', t('settings'))

        def close_panel():
            act(app.find_all('push button', t('close'))[-1], 'Press')
            wait_for(lambda: not app.find('dialog', t('settings')), 'the panel closed')
        self.addCleanup(close_panel)
        expected = app.controls(panel)
        self.assertEqual(as_cycle_like(app.tab_stops(), expected), expected)

    def test_3_a_final_line_is_announced_once(self):
        app, t = self.app, self.t

        def read(event):
            # What a screen reader presents of a notification: the labels inside it, read right away.
            if event.type.startswith('object:state-changed:showing') and event.detail1 \
                    and event.source.get_role_name() == 'notification':
                return ' '.join(node.get_name() for node in descendants(event.source)
                                if node.get_role_name() == 'label')
            return None

        recorder = EventRecorder(['object:state-changed:showing', 'object:text-changed:insert'], read)
        self.addCleanup(recorder.close)

        def announcements():
            return [what for _, source, _, what in recorder.events if what is not None]

        act(app.find('push button', t('start')), 'Press')
        alert = app.wait_for_object('alert')
        act([node for node in descendants(alert) if node.get_name() == t('understood')][0], 'Press')
        wait_for(lambda: len(announcements()) >= 3, 'three announcements')
        original = app.find('text', t('original'))
        wait_for(lambda: 'Eight nine ten.' in text_of(original), 'the last line in the original pane')

        self.assertEqual(announcements(), ['One two three four.', 'Five six seven.', 'Eight nine ten.'])
        notifications = {source for _, source, _, what in recorder.events if what is not None}
        self.assertEqual([(n.get_role_name(), n.get_parent().get_role_name(), n.get_process_id())
                          for n in notifications], [('notification', 'status bar', app.root.get_process_id())])
        # The revisions reached the pane as text changes, more than one per line, yet none was announced.
        insertions = [source for kind, source, _, _ in recorder.events
                      if kind.startswith('object:text-changed:insert') and source is not None
                      and source.get_name() == t('original')]
        self.assertGreater(len(insertions), 3)
        act(app.find('push button', t('stop')), 'Press')
        app.wait_for_object('push button', t('start'))


def main():
    global ARGUMENTS, STRINGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--application', required=True)
    parser.add_argument('--service', required=True)
    parser.add_argument('--strings', required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    STRINGS = StringTables(ARGUMENTS.strings)
    unittest.main(argv=[sys.argv[0], '-v', *rest])


if __name__ == '__main__':
    main()
