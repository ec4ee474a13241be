<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>NavigationBar</name>
    <message>
        <source>Dashboard</source>
        <translation>Dashboard</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
</context>
<context>
    <name>AppWindow</name>
    <message>
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
</context>
<context>
    <name>RecordingIndicator</name>
    <message>
        <source>Recording...</source>
        <translation>Recording...</translation>
    </message>
</context>
<context>
    <name>LoginModal</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Open browser manually</source>
        <translation>Open browser manually</translation>
    </message>
    <message>
        <source>Copy URL to clipboard</source>
        <translation>Copy URL to clipboard</translation>
    </message>
</context>
<context>
    <name>LoginWaiting</name>
    <message>
        <source>Authenticating...</source>
        <translation>Authenticating...</translation>
    </message>
    <message>
        <source>Please complete sign-in in your browser</source>
        <translation>Please complete sign-in in your browser</translation>
    </message>
</context>
<context>
    <name>BrowserOpenFailed</name>
    <message>
        <source>Could not open browser</source>
        <translation>Could not open browser</translation>
    </message>
    <message>
        <source>Use one of the options below to sign in:</source>
        <translation>Use one of the options below to sign in:</translation>
    </message>
</context>
</TS>
