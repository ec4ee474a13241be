<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>HelpPage</name>
    <message>
        <source>How to use ZYQ</source>
        <translation>How to use ZYQ</translation>
    </message>
    <message>
        <source>Select microphone in Settings</source>
        <translation>Select microphone in Settings</translation>
    </message>
    <message>
        <source>Press record button or hotkey</source>
        <translation>Press record button or hotkey</translation>
    </message>
    <message>
        <source>Speak clearly - text appears automatically</source>
        <translation>Speak clearly - text appears automatically in the text field, where you have set up the caret</translation>
    </message>
    <message>
        <source>Keyboard shortcut</source>
        <translation>Keyboard shortcut</translation>
    </message>
    <message>
        <source>Toggle recording on/off</source>
        <translation>Toggle recording on/off</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>Tips</translation>
    </message>
    <message>
        <source>Speak at a steady pace for best accuracy</source>
        <translation>Speak at a steady pace for best accuracy</translation>
    </message>
    <message>
        <source>Use a quiet environment to reduce background noise</source>
        <translation>Use a quiet environment to reduce background noise</translation>
    </message>
    <message>
        <source>Position microphone close to your mouth</source>
        <translation>Position microphone close to your mouth</translation>
    </message>
</context>
</TS>
