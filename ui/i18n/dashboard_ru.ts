<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>DashboardPage</name>
    <message>
        <source>Language:</source>
        <translation>Язык:</translation>
    </message>
</context>
<context>
    <name>HotkeyHint</name>
    <message>
        <source>Hotkey: Ctrl+F11</source>
        <translation>Горячая клавиша: Ctrl+F11</translation>
    </message>
</context>
<context>
    <name>LanguageButton</name>
    <message>
        <source>Select language...</source>
        <translation>Выберите язык...</translation>
    </message>
</context>
<context>
    <name>LanguagePopup</name>
    <message>
        <source>Type to search...</source>
        <translation>Введите для поиска...</translation>
    </message>
</context>
<context>
    <name>LastTextCard</name>
    <message>
        <source>Last recognized text</source>
        <translation>Последний распознанный текст</translation>
    </message>
    <message>
        <source>Start recording to see recognized text here...</source>
        <translation>Включите запись чтобы увидеть распознанный текст здесь...</translation>
    </message>
</context>
<context>
    <name>RecordButtonCaption</name>
    <message>
        <source>No microphone found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Press to stop</source>
        <translation>Нажмите для остановки</translation>
    </message>
    <message>
        <source>Press to record</source>
        <translation>Нажмите для записи</translation>
    </message>
</context>
<context>
    <name>SignInPrompt</name>
    <message>
        <source>Sign In</source>
        <translation>Войти</translation>
    </message>
    <message>
        <source>Sign in to your account to start recording</source>
        <translation>Войдите в свой аккаунт, чтобы начать запись</translation>
    </message>
</context>
<context>
    <name>TextContextMenu</name>
    <message>
        <source>Cut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select All</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
