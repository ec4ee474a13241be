// What the dashboard tells assistive technology, read in process through QAccessible while the
// AT-SPI bridge is active (the test runs on a private session bus with accessibility on).
#include <QAccessible>
#include <QAccessibleTextInterface>

#include "dashboard_fixture.h"

namespace zyq::app::test {
namespace {

struct Node {
    QAccessible::Role role;
    QString name;
    QString text;  // the text interface's content, where there is one
    QAccessible::State state;
    QObject* object;
};

std::vector<Node> accessible_tree(QQuickWindow* window) {
    std::vector<Node> nodes;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
        if (!a || !a->isValid()) return;
        Node n{a->role(), a->text(QAccessible::Name), {}, a->state(), a->object()};
        if (auto* t = a->textInterface()) n.text = t->text(0, t->characterCount());
        nodes.push_back(n);
        for (int i = 0; i < a->childCount(); ++i) walk(a->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return nodes;
}

QStringList static_texts(const std::vector<Node>& nodes) {
    QStringList out;
    for (const auto& n : nodes)
        if (n.role == QAccessible::StaticText) out << n.name;
    return out;
}

bool inside(QObject* o, QQuickItem* ancestor) {
    for (auto* it = qobject_cast<QQuickItem*>(o); it; it = it->parentItem())
        if (it == ancestor) return true;
    return false;
}

class DashboardAccessibility : public DashboardFixture {
protected:
    // The bridge reaches the accessibility bus asynchronously; the window is made after it
    // has, so the standard controls take their roles from the start.
    void SetUp() override {
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000));
        DashboardFixture::SetUp();
    }
};

TEST_F(DashboardAccessibility, SignedInPageExposesItsTextsAndTheTextArea) {
    app->set_all_languages(fallback_languages());
    app->set_selected_language_name("Russian (Russia)");
    app->set_recent_languages(new StringListModel({"ru-RU", "en-US"}));
    app->set_is_logged_in(true);
    app->set_last_text("Hello there");
    app->set_last_text_time("14:03:07");
    settle();

    const auto nodes = accessible_tree(window);
    const QStringList texts = static_texts(nodes);
    for (const char* expected : {"Language:", "ru-RU", "en-US", "Russian (Russia)", "▼", "Press to record",
                                 "Hotkey: Ctrl+F11", "Last recognized text", "• 14:03:07", "📋"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected)))
            << expected << " not among " << texts.join(" | ").toStdString();

    // The text area: a read-only text input whose value is its content.
    auto area = std::find_if(nodes.begin(), nodes.end(),
                             [](const Node& n) { return n.role == QAccessible::EditableText; });
    ASSERT_NE(area, nodes.end());
    EXPECT_EQ(area->text, "Hello there");
    EXPECT_TRUE(area->state.readOnly);

    // The record button, the copy button and the language button's touch area expose nothing.
    for (const auto& n : nodes) {
        EXPECT_FALSE(inside(n.object, item("record_button"))) << n.name.toStdString();
        EXPECT_NE(n.object, item("copy_button"));
        EXPECT_NE(n.role, QAccessible::Button) << n.name.toStdString();
    }
}

TEST_F(DashboardAccessibility, SignedOutPromptIsTwoTextsWithoutAButton) {
    ASSERT_TRUE(select_translation("ru"));
    settle();
    const auto nodes = accessible_tree(window);
    const QStringList texts = static_texts(nodes);
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Войти")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Войдите в свой аккаунт, чтобы начать запись")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Язык:")));
    auto area = std::find_if(nodes.begin(), nodes.end(),
                             [](const Node& n) { return n.role == QAccessible::EditableText; });
    ASSERT_NE(area, nodes.end());
    EXPECT_EQ(area->text, QString::fromUtf8("Включите запись чтобы увидеть распознанный текст здесь..."));
    for (const auto& n : nodes) EXPECT_FALSE(inside(n.object, item("sign_in_button")) && n.role != QAccessible::StaticText);
}

}  // namespace
}  // namespace zyq::app::test
