import QtQuick

// Placeholder until the page is built: the window fills the content area with it while
// AppWindow.current_page names it.
Item {
}
