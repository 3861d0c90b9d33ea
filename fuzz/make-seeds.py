#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: valid inputs of each format (and a few near misses),
so that the fuzzers start from what the application really reads instead of from nothing.

    fuzz/make-seeds.py OUTPUT_FOLDER

writes OUTPUT_FOLDER/<target>/<name> for every target; existing seed files are replaced. The formats
are the ones each target's opening comment describes.
"""
import base64
import hashlib
import io
import json
import pathlib
import struct
import sys
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def server_frame(opcode, payload, fin=True):
    """One unmasked frame as a server sends it."""
    payload = payload.encode() if isinstance(payload, str) else payload
    head = bytes([(0x80 if fin else 0) | opcode])
    if len(payload) < 126:
        head += bytes([len(payload)])
    elif len(payload) <= 0xFFFF:
        head += bytes([126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([127]) + struct.pack(">Q", len(payload))
    return head + payload


def client_frame(opcode, payload, key=b"\x12\x34\x56\x78", fin=True):
    """One masked frame as a client sends it."""
    payload = payload.encode() if isinstance(payload, str) else payload
    head = bytes([(0x80 if fin else 0) | opcode])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    elif len(payload) <= 0xFFFF:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


# --- the live session --------------------------------------------------------------------------------

READY_REALTIME = {"type": "ready", "translationMode": "realtime"}
READY_COMPLETE = {"type": "ready", "translationMode": "complete"}

REALTIME_SESSION = [
    READY_REALTIME,
    {"type": "transcript", "sequence": 1, "text": "Guten Morgen", "final": False},
    {"type": "translation", "target": "en", "sequence": 1, "revision": 0, "text": "Good morning", "final": False},
    {"type": "translation", "target": "zh", "sequence": 1, "text": "早上好"},
    {"type": "transcript", "sequence": 1, "text": "Guten Morgen zusammen", "final": True},
    {"type": "translation", "target": "en", "sequence": 1, "revision": 1, "text": "Good morning everyone"},
    {"type": "translation_error", "target": "ja", "sequence": 1},
    {"type": "translation", "target": "ja", "sequence": 1, "revision": 2, "text": "皆さん、おはようございます"},
    {"type": "transcript", "text": "Wie geht es?"},
    {"type": "translation", "target": "zh", "sequence": 2, "revision": 0, "text": "你好吗？"},
    {"type": "translation", "target": "en", "sequence": 2, "revision": 0, "text": ""},
    {"type": "surprise", "text": "ignored"},
    {"type": "complete"},
]

COMPLETE_SESSION = [
    READY_COMPLETE,
    {"type": "transcript", "sequence": 0, "text": "Bonjour à tous", "final": True},
    {"type": "translation", "target": "en", "sequence": 0, "revision": 0, "text": "Hello everyone", "final": True},
    {"type": "translation", "target": "zh", "sequence": 0, "revision": 0, "text": "大家好", "final": True},
    {"type": "translation", "target": "ja", "sequence": 0, "revision": 0, "text": "こんにちは", "final": False},
    {"type": "translation_error", "target": "ja", "sequence": 0, "revision": 1},
    {"type": "translation", "target": "ja", "sequence": 0, "revision": 1, "text": "皆さん、こんにちは", "final": True},
    {"type": "transcript", "sequence": 1, "text": "Merci 👍🏽 e\u0301", "final": True},
    {"type": "translation", "target": "zh", "sequence": 1, "revision": 3.0, "text": "「鬼滅の刃」很好看", "final": True},
    {"type": "error", "code": "QUOTA_EXCEEDED"},
]


def long_session(mode, lines=24):
    """A session longer than the target's bounds (12 history lines, 6 timeline entries, 8 context
    segments), ended by "complete" so that it is exported."""
    messages = [{"type": "ready", "translationMode": mode}]
    for sequence in range(lines):
        text = f"Sentence number {sequence} of the talk, with a few more words"
        messages.append({"type": "transcript", "sequence": sequence, "text": text[:20], "final": False})
        messages.append({"type": "transcript", "sequence": sequence, "text": text, "final": True})
        for target, translated in (("en", f"Line {sequence}"), ("zh", f"第{sequence}句"), ("ja", f"{sequence}番目の文")):
            messages.append({"type": "translation", "target": target, "sequence": sequence, "revision": 0,
                             "text": translated, "final": mode == "complete"})
        if sequence % 5 == 3:
            messages.append({"type": "translation", "target": "en", "sequence": sequence, "revision": 1,
                             "text": "", "final": True})
            messages.append({"type": "translation_error", "target": "ja", "sequence": sequence, "revision": 1})
    messages.append({"type": "transcript", "sequence": lines, "text": "00:00:09,000 --> 00:00:10,000\u0000<i>x</i>",
                     "final": True})
    messages.append({"type": "complete"})
    return messages


def live_messages():
    lines = lambda messages: "\n".join(compact(m) for m in messages).encode()
    yield "realtime-long", lines(long_session("realtime"))
    yield "complete-long", lines(long_session("complete"))

    yield "realtime", lines(REALTIME_SESSION)
    yield "complete", lines(COMPLETE_SESSION)
    yield "ready-only", lines([READY_REALTIME])
    yield "complete-without-mode", lines([{"type": "ready"}, {"type": "transcript", "text": "x"}])
    yield "errors", lines([READY_REALTIME, {"type": "error", "code": "SESSION_EXPIRED"}])
    yield "odd-members", lines([READY_REALTIME,
                                {"type": "translation", "target": "en", "sequence": -1, "text": "no"},
                                {"type": "translation", "target": "en", "sequence": 3.5, "text": "no"},
                                {"type": "translation", "target": "en", "sequence": "3", "text": "no"},
                                {"type": "transcript", "sequence": True, "text": "no", "final": "yes"},
                                [1, 2, 3],
                                {"type": 5}])


def live_frames():
    # The first byte seeds how the stream is cut into reads.
    messages = [compact(m) for m in REALTIME_SESSION]
    stream = b"".join(server_frame(0x1, m) for m in messages)
    yield "text-messages", b"\x07" + stream
    yield "binary-messages", b"\x2a" + b"".join(server_frame(0x2, m) for m in messages)
    ready = compact(READY_COMPLETE)
    yield "fragments-and-ping", (b"\x01" + server_frame(0x1, ready[:5], fin=False) + server_frame(0x9, "ping")
                                 + server_frame(0x0, ready[5:12], fin=False) + server_frame(0x0, ready[12:])
                                 + server_frame(0xA, "") + server_frame(0x8, b"\x03\xe8"))
    yield "long-message", b"\x10" + server_frame(0x2, "x" * 3000) + server_frame(0x1, "y" * 70000)
    yield "close", b"\x00" + server_frame(0x8, b"\x03\xe9bye")


# --- settings, captions, accounts, strings ----------------------------------------------------------------

def settings_store():
    written = {"uiLanguage": "ar", "source": "microphone", "targets": ["fr", "de"], "showOriginal": False,
               "pinned": False, "opacity": 0.5, "fontSize": 30.0, "translationFontSize": 18.25,
               "microphoneUID": "mic9", "outputUID": "speakers", "translationMode": "complete"}
    yield "written", json.dumps(written, indent=2).encode() + b"\n"
    yield "empty", b"{}\n"
    yield "mistyped", compact({"opacity": "0.5", "targets": ["fr", 3], "pinned": "false", "source": "speaker",
                               "fontSize": True, "uiLanguage": None}).encode()
    yield "future", compact({"futureSetting": {"nested": [1, 2.5, "x", None]}, "opacity": 0.7,
                             "fontSize": 18446744073709551615, "translationFontSize": -3}).encode()
    yield "nested", b'{"targets": ' + b"[" * 100 + b"]" * 100 + b', "opacity": 1}'
    yield "not-an-object", b'["uiLanguage", "fr"]'


def caption_timeline():
    yield "revisions", "\n".join([
        "6 40 4 1",
        "a 1 0 Hello",
        "a 1 1 Hello world",
        "f 1 2 Hello world!",
        "a 1 3 frozen?",
        "a 3 0 three",
        "a 2 0 two",
        "a 2 1 ",
        "a 2 1 back?",
        "a 2 2 back",
        "x 4 0 ",
        "a 4 0 four",
        "r 0 0 ",
        "a 5 0 après",
    ]).encode()
    yield "bounds", "\n".join([
        "2 8 2 0",
        "a 1 0 0123456789",
        "a 2 0 👨\u200d👩\u200d👧\u200d👦 e\u0301 👍🏽 🇯🇵",
        "a 3 0 囸⊵\u0ae2囸⊵\u0ae2",
        "a 10 0 ",
        "a 11 0 ",
        "a 12 0 ",
        "a 10 5 late",
        "x 3 1 ",
        "a 3 1 again",
    ]).encode()
    yield "controls", "3 5 3 1\na 1 0 a\r\nb\na 2 0 \u0301\u0301\u0301x\na 9223372036854775807 9223372036854775807 max\n".encode()


def subtitle_export():
    # Lines of events after "BOUND TARGETS"; see the target's opening comment.
    yield "bilingual", "\n".join([
        "16 de ar",
        "o 0 0 0.5 Good",
        "o 0 1 2.0 Good morning",
        "t 0 de 2.4 Guten Morgen",
        "t 0 ar 2.6 صباح الخير",
        "o 1 0 3.0 00:00:09,000 --> 00:00:10,000",
        "o 1 1 3.5 <i>slanted</i> {\\an8}top & 3 > 2",
        "t 1 de 3.9 Zeile\r\rzwei\x0bdrei\u2028vier",
        "o 2 1 10.0 a\x00b\x1b[31mc",
        "x 1 de",
        "w 0",
        "t 3 de 12.0 only translated",
    ]).encode()
    yield "trimmed", ("2 de\n" + "\n".join(f"o {i} 1 {i * 0.3} line {i}\nt {i} de {i * 0.3 + 0.1} Zeile {i}"
                                             for i in range(8))).encode()
    yield "same-moment", b"4\no 5 1 1 a\no 6 1 1 b\no 7 0 1 c\no 4 1 0.9 late"


def chinese_guard():
    yield "chinese", "zh\n今天天气很好，我们去公园吧。".encode()
    yield "japanese", "zh-CN\nこんにちは、元気ですか？ありがとうございます。".encode()
    yield "korean", "zh_tw\n안녕하세요. 감사합니다.".encode()
    yield "quoted-title", "ZH\n我很喜欢「となりのトトロ」这部电影。".encode()
    yield "mixed", "zh\n他说：“はい”。然后离开了。\n第二行：『進撃の巨人』".encode()
    yield "other-target", "ja\nこれは日本語です".encode()


def account_records():
    user = {"id": "u-1", "username": "ada", "nickname": "Ada"}
    quota = {"usedSeconds": 90.5, "limitMinutes": 600, "remainingMinutes": 598}
    membership = {"plan": "pro", "expiresAt": 1800000000, "status": "active"}
    yield "session", compact({"token": "tok-123", "expiresAt": 1700000000, "user": user}).encode()
    yield "session-float-time", b'{"token":"t","expiresAt":1700000000.0,"user":{"id":"1","username":"a"}}'
    yield "status", compact({"user": user, "expiresAt": 4102444800, "serverTime": 1767225600, "quota": quota,
                             "membership": membership}).encode()
    yield "status-bare", compact({"user": {"id": "u", "username": "u"}, "expiresAt": 0, "serverTime": 0,
                                  "quota": {"usedSeconds": 0, "limitMinutes": 0, "remainingMinutes": 0},
                                  "membership": None}).encode()


def string_table():
    folder = ROOT / "src" / "app" / "resources" / "strings"
    for language in ("en", "zh", "ja", "ar"):
        base = (folder / f"{language}.xml").read_bytes()
        for suffix in ("-caption", "-scroll"):
            yield f"{language}{suffix}", base + b"\0" + (folder / f"{language}{suffix}.xml").read_bytes()
    yield "entities", (b'<?xml version="1.0"?>\n<resources><string name="a">x &amp; y &#x4e2d; <b>bold</b>'
                       b'<![CDATA[skipped]]></string><string>no name</string><string name="a">again</string>'
                       b'</resources>\0<resources><string name="a">override</string><broken')


# --- the updater ----------------------------------------------------------------------------------------

def release_manifest():
    digest = "0123456789abcdef" * 4
    manifest = {"version": "1.4.12", "platform": "linux-x86_64", "format": "app-zip",
                "url": "https://releases.example.test/downloads/VexaSubtitle-1.4.12.zip", "sizeBytes": 1024,
                "sha256": digest, "releaseNotes": "Fixes."}
    yield "plain", b"en\n1.4.11\n" + compact(manifest).encode()
    localized = dict(manifest, releaseNotesI18n={"zh": "修复。", "ja": "修正。"})
    yield "localized", b"zh\n1.4.12\n" + json.dumps(localized, indent=1, ensure_ascii=False).encode()
    mac = dict(manifest, platform="macos-arm64", version="2.0.0")
    yield "other-platform", b"fr\n10.20.30\n" + compact(mac).encode()


def update_archive():
    files = [("VexaSubtitle.app/Contents/Info.plist",
              b'<?xml version="1.0"?><plist><dict><key>CFBundleIdentifier</key><string>x</string></dict></plist>',
              0o100644),
             ("VexaSubtitle.app/Contents/MacOS/VexaSubtitle", b"#!/bin/sh\necho hi\n", 0o100755),
             ("VexaSubtitle.app/Contents/_CodeSignature/CodeResources", b"{}", 0o100644)]
    for name, method in (("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED)):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", method) as archive:
            folder = zipfile.ZipInfo("VexaSubtitle.app/Contents/")
            folder.external_attr = (0o040755 << 16) | 0x10
            archive.writestr(folder, b"")
            for path, data, mode in files:
                info = zipfile.ZipInfo(path)
                info.external_attr = mode << 16
                info.compress_type = method
                archive.writestr(info, data)
        yield name, buffer.getvalue()
    # Entries the target packs itself: a real bundle's layout, then near misses of its rules.
    bundle = ["entries", "40755 VexaSubtitle.app/", "40755 VexaSubtitle.app/Contents/",
              "100644 VexaSubtitle.app/Contents/Info.plist\t<plist><dict></dict></plist>",
              "100755 VexaSubtitle.app/Contents/MacOS/VexaSubtitle\t#!/bin/sh",
              "100644 VexaSubtitle.app/Contents/Resources/strings/ja.xml\t<resources/>",
              "100644 VexaSubtitle.app/Contents/_CodeSignature/CodeResources\t{}"]
    yield "entries-bundle", "\n".join(bundle).encode()
    for name, extra in (("entries-link", "120777 VexaSubtitle.app/Contents/link\t/etc/passwd"),
                        ("entries-parent", "100644 VexaSubtitle.app/../evil\tx"),
                        ("entries-case", "100644 VexaSubtitle.app/contents/info.plist\tx"),
                        ("entries-setuid", "104755 VexaSubtitle.app/Contents/MacOS/tool\tx"),
                        ("entries-fifo", "10644 VexaSubtitle.app/Contents/fifo"),
                        ("entries-two-spellings", "100755 VexaSubtitle.app//Contents/MacOS/VexaSubtitle\ty")):
        yield name, "\n".join(bundle + [extra]).encode()


def bundle_info():
    template = (ROOT / "packaging" / "Info.plist.in").read_text()
    real = template.replace("@VEXA_APP_IDENTIFIER@", "com.vexasubtitle.app").replace("@VEXA_BUNDLE_VERSION@", "1.4.12")
    yield "packaged", real.encode()
    yield "other-values", (b'<?xml version="1.0"?>\n<plist version="1.0"><dict><key>CFBundleIdentifier</key>'
                           b'<string>a &amp; b &#x4e2d;<![CDATA[<c>]]></string><key>LSMinimumSystemVersion</key>'
                           b'<string>13.0</string><key>NSHighResolutionCapable</key><true/>'
                           b'<key>CFBundleDocumentTypes</key><array><dict><key>x</key><string>y</string></dict>'
                           b'</array></dict></plist>')
    # Near misses: a key twice, a key without a value, a second dictionary, an unclosed plist.
    yield "duplicate-key", real.replace("<key>CFBundleExecutable</key>",
                                        "<key>CFBundleIdentifier</key><string>x</string><key>CFBundleExecutable</key>").encode()
    yield "key-without-value", b'<plist><dict><key>CFBundleIdentifier</key></dict></plist>'
    yield "second-dict", b'<plist><dict></dict><dict><key>a</key><string>b</string></dict></plist>'
    yield "unclosed", real[: real.rindex("</plist>")].encode()
    yield "doctype", (b'<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY e "expanded">]>'
                      b'<plist><dict><key>CFBundleIdentifier</key><string>&e;</string></dict></plist>')


def code_resources():
    record = {"identifier": "com.vexasubtitle.app", "version": "1.4.12",
              "files": {"Contents/Info.plist": {"sha256": "ab" * 32, "mode": 420},
                        "Contents/MacOS/VexaSubtitle": {"sha256": "cd" * 32, "mode": 493},
                        "Contents/Resources/strings/ja.xml": {"sha256": "ef" * 32, "mode": 416}},
              "folders": ["Contents", "Contents/MacOS", "Contents/Resources", "Contents/Resources/strings",
                          "Contents/_CodeSignature"]}
    # The form the signing tool writes: compact, keys sorted.
    yield "sealed", json.dumps(record, separators=(",", ":"), sort_keys=True).encode()
    for name, mode in (("mode-huge", "4e93"), ("mode-fraction", "420.5"), ("mode-negative", "-1"),
                       ("mode-beyond-bits", "4096"), ("mode-string", '"420"')):
        yield name, json.dumps(record, separators=(",", ":"), sort_keys=True).replace('"mode":420', '"mode":' + mode, 1).encode()
    yield "missing-folders", compact({k: v for k, v in record.items() if k != "folders"}).encode()
    yield "empty", compact({"identifier": "", "version": "", "files": {}, "folders": []}).encode()


def user_hash(password, iterations=10000, salt=b"fuzz-salt-16byte"):
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations)
    return "$".join(["pbkdf2-sha256", str(iterations), base64.b64encode(salt).decode(), base64.b64encode(key).decode()])


def service_files():
    # The first byte chooses the file: 0 the users file, 1 the caption script, 2 a password hash alone.
    users = {"users": [
        {"id": "u-1", "username": "demo", "nickname": "Demo", "password": user_hash("vexa-demo"), "limitMinutes": 600,
         "usedSeconds": 90.5, "membership": {"plan": "pro", "status": "active", "expiresAt": 1800000000}},
        {"id": "u-2", "username": "ada", "password": user_hash("secret", 210000), "limitMinutes": 0},
    ]}
    yield "users", b"\x00" + json.dumps(users, indent=2).encode()
    yield "users-limits", b"\x00" + compact({"users": [dict(users["users"][1], limitMinutes=1000000000,
                                                            usedSeconds=60000000000)]}).encode()
    yield "users-duplicate", b"\x00" + compact({"users": [users["users"][1], users["users"][1]]}).encode()
    yield "users-weak-hash", b"\x00" + compact({"users": [dict(users["users"][1], password=user_hash("x", 9999))]}).encode()
    yield "users-not-a-hash", b"\x00" + compact({"users": [dict(users["users"][1], password="plain")]}).encode()
    yield "script", b"\x01" + (ROOT / "tools" / "caption-service" / "demo-script.json").read_bytes()
    yield "script-overlap", b"\x01" + compact({"lines": [{"text": "a", "start": 0, "end": 10},
                                                         {"text": "b", "start": 5, "end": 20}]}).encode()
    yield "script-correction-early", b"\x01" + compact({"loop": True, "lines": [
        {"text": "a", "start": 0, "end": 10, "correction": {"at": 10, "text": "b"}}]}).encode()
    yield "script-longest", b"\x01" + compact({"loop": True, "lines": [
        {"text": "a", "start": 9999999990, "end": 10000000000}]}).encode()
    yield "hash", b"\x02" + user_hash("x").encode()
    yield "hash-bad-base64", b"\x02" + user_hash("x").replace("=", "!").encode()


def install_plan():
    plan = {"target": "file:///opt/VexaSubtitle.app", "source": "file:///home/u/.local/share/x/updates/1/extracted/VexaSubtitle.app",
            "parent": {"pid": 4242, "startedSeconds": 1767225600, "startedMicroseconds": 123456},
            "oldHash": "a" * 64, "newHash": "b" * 64, "version": "1.4.12", "team": "TEAM1", "nonce": "n-1"}
    yield "plan", compact(plan).encode()
    yield "plan-encoded-path", compact(dict(plan, target="file:///opt/Vexa%20Subtitle.app")).encode()
    yield "launch-request", compact({"plan": "file:///tmp/updates/1/install.json", "nonce": "n-1"}).encode()
    yield "startup-signal", compact({"nonce": "n-1", "pid": 4243}).encode()


# --- the reference service ---------------------------------------------------------------------------------

def service_http():
    yield "login", (b"POST /vexa/api/subtitle/account/login HTTP/1.1\r\nHost: 127.0.0.1:8787\r\n"
                    b"Content-Type: application/json\r\nContent-Length: 44\r\n\r\n"
                    b'{"username":"demo","password":"vexa-demo"}  ')
    yield "status", (b"GET /vexa/api/subtitle/account/me HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Authorization: Bearer abc.def\r\n\r\n")
    yield "upgrade", (b"GET /vexa/api/subtitle/live HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nUpgrade: websocket\r\n"
                      b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      b"Sec-WebSocket-Version: 13\r\nAuthorization: bearer t\r\n\r\n")
    yield "two-requests", (b"POST /vexa/api/subtitle/account/logout HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
                           b"GET /x?y=1 HTTP/1.1\r\n\r\n")
    yield "chunked", b"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"


def service_live():
    start = compact({"type": "start", "targets": ["en", "es"], "translationMode": "realtime"})
    silence = b"\0" * 3200
    tone = bytes((i * 37) & 0xFF for i in range(3200))
    yield "realtime", (client_frame(0x1, start) + client_frame(0x2, silence) + client_frame(0x2, tone)
                       + client_frame(0x9, "p") + client_frame(0x1, '{"type":"stop"}'))
    complete = compact({"type": "start", "targets": ["es"], "translationMode": "complete"})
    yield "complete", (client_frame(0x1, complete) + client_frame(0x2, tone[:1600], fin=False)
                       + client_frame(0x0, tone[1600:]) + client_frame(0x1, '{"type":"stop"}')
                       + client_frame(0x8, b"\x03\xe9"))
    yield "bad-start", client_frame(0x1, '{"type":"start","targets":[]}') + client_frame(0x2, silence)
    # Scripted sessions: seconds of audio in a few bytes, so that the built-in script's lines are
    # spoken, translated (English) or fail (Spanish, without the translator), and the session completes.
    stop = '{"type":"stop"}'
    yield "script-realtime", "\n".join(["script", start, "audio 40", "audio 40", "audio 40", stop]).encode()
    yield "script-complete", "\n".join(["script", complete.replace('["es"]', '["en","es"]'), "audio 100",
                                         "audio 60", stop]).encode()
    yield "script-audio-after-stop", "\n".join(["script", start, "audio 20", stop, "audio 5", start]).encode()


TARGETS = {
    "live-messages": live_messages,
    "live-frames": live_frames,
    "settings-store": settings_store,
    "caption-timeline": caption_timeline,
    "chinese-guard": chinese_guard,
    "account-records": account_records,
    "string-table": string_table,
    "release-manifest": release_manifest,
    "update-archive": update_archive,
    "install-plan": install_plan,
    "service-http": service_http,
    "service-live": service_live,
    "subtitle-export": subtitle_export,
    "bundle-info": bundle_info,
    "code-resources": code_resources,
    "service-files": service_files,
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    output = pathlib.Path(sys.argv[1])
    for target, seeds in TARGETS.items():
        folder = output / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
