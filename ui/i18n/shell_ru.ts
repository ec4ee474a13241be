<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>NavigationBar</name>
    <message>
        <source>Dashboard</source>
        <translation>Главная</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
</context>
<context>
    <name>AppWindow</name>
    <message>
        <source>Ready</source>
        <translation>Готово</translation>
    </message>
</context>
<context>
    <name>RecordingIndicator</name>
    <message>
        <source>Recording...</source>
        <translation>Идёт запись...</translation>
    </message>
</context>
<context>
    <name>UpdateBanner</name>
    <message>
        <source>Update available: v</source>
        <translation>Доступно обновление: v</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Скачать</translation>
    </message>
</context>
<context>
    <name>LoginModal</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Open browser manually</source>
        <translation>Открыть браузер вручную</translation>
    </message>
    <message>
        <source>Copy URL to clipboard</source>
        <translation>Скопировать ссылку</translation>
    </message>
</context>
<context>
    <name>LoginWaiting</name>
    <message>
        <source>Authenticating...</source>
        <translation>Авторизация...</translation>
    </message>
    <message>
        <source>Please complete sign-in in your browser</source>
        <translation>Пожалуйста, завершите вход в браузере</translation>
    </message>
</context>
<context>
    <name>BrowserOpenFailed</name>
    <message>
        <source>Could not open browser</source>
        <translation>Не удалось открыть браузер</translation>
    </message>
    <message>
        <source>Use one of the options below to sign in:</source>
        <translation>Используйте один из способов ниже для входа:</translation>
    </message>
</context>
</TS>
