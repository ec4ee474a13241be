<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>SettingsPage</name>
    <message>
        <source>Audio settings</source>
        <translation>Audio settings</translation>
    </message>
    <message>
        <source>Microphone:</source>
        <translation>Microphone:</translation>
    </message>
    <message>
        <source>Speech recognition</source>
        <translation>Speech recognition</translation>
    </message>
    <message>
        <source>Pause tolerance:</source>
        <translation>Pause tolerance:</translation>
    </message>
    <message>
        <source>sec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Higher values allow longer pauses between words without breaking sentences. Useful for slow speakers.</source>
        <translation>Higher values allow longer pauses between words without breaking sentences. Useful for slow speakers.</translation>
    </message>
    <message>
        <source>Hotkey</source>
        <translation>Hotkey</translation>
    </message>
    <message>
        <source>Toggle recording:</source>
        <translation>Toggle recording:</translation>
    </message>
    <message>
        <source>End sentence:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End sentence forces immediate transcription without waiting for pause.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Appearance</translation>
    </message>
    <message>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>Interface language</source>
        <translation>Interface language</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>Notifications &amp; Auto-Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show recognition notifications:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desktop notification appears on each recognized text with duration.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable forgotten recording detection:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warns you before stopping when no meaningful speech is detected for extended periods.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AccountSection</name>
    <message>
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>Logged in as:</source>
        <translation>Logged in as:</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Logout</translation>
    </message>
</context>
<context>
    <name>LanguageRestartNotice</name>
    <message>
        <source>Restart the app to apply the new language</source>
        <translation>Restart the app to apply the new language</translation>
    </message>
</context>
</TS>
