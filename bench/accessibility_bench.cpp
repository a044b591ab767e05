// What a screen reader asks of a text area, at a thousand lines and at a
// million: the unit at, before and after an offset for each boundary, and
// the text's attributes. Each answer costs its line (a row: its line's
// layout), so the two columns match. Google Benchmark's form; the offsets
// asked at are line starts spread over the whole text.

#include "ui/Accessibility.h"
#include "ui/Controls.h"
#include "ui/Memo.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The source code window's script area (its size and the window's font)
// holding a script of lines sites, and line starts spread over it.
struct TArea {
    QWidget Window;
    TMemo *Memo = nullptr;
    QAccessibleTextInterface *Text = nullptr;
    std::vector<int> Offsets;
};

TArea &Area(int lines)
{
    static std::map<int, std::unique_ptr<TArea>> areas;
    std::unique_ptr<TArea> &area = areas[lines];
    if (area)
        return *area;
    area = std::make_unique<TArea>();
    area->Window.setFont(FaceFont(11));
    area->Window.resize(587, 374);
    area->Memo = new TMemo(&area->Window);
    area->Memo->setGeometry(8, 8, 569, 225);
    QString text = QStringLiteral("<script>\n<!--\nvar brindells=new Array()\n");
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("brindells[%1]=\"http://site%1.example/\"\n").arg(i);
    text += QStringLiteral("\n}\n//-->\n</script>\n");
    area->Memo->SetText(text);
    area->Text = QAccessible::queryAccessibleInterface(area->Memo)->textInterface();
    for (qsizetype line = 0; line < area->Memo->LineCount(); line += std::max<qsizetype>(1, lines / 997))
        area->Offsets.push_back(static_cast<int>(area->Memo->LineStart(line)));
    return *area;
}

enum class TAsk { At, Before, After, Attributes };

void Ask(benchmark::State &state, int lines, TAsk ask, QAccessible::TextBoundaryType type)
{
    TArea &area = Area(lines);
    std::size_t next = 0;
    for (auto _ : state) {
        const int offset = area.Offsets[next++ % area.Offsets.size()];
        int start = 0;
        int end = 0;
        switch (ask) {
        case TAsk::At:
            benchmark::DoNotOptimize(area.Text->textAtOffset(offset, type, &start, &end));
            break;
        case TAsk::Before:
            benchmark::DoNotOptimize(area.Text->textBeforeOffset(offset, type, &start, &end));
            break;
        case TAsk::After:
            benchmark::DoNotOptimize(area.Text->textAfterOffset(offset, type, &start, &end));
            break;
        case TAsk::Attributes:
            benchmark::DoNotOptimize(area.Text->attributes(offset, &start, &end));
            break;
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallAccessibility();
    const std::vector<std::pair<QAccessible::TextBoundaryType, std::string>> types{
        {QAccessible::CharBoundary, "char"},
        {QAccessible::WordBoundary, "word"},
        {QAccessible::SentenceBoundary, "sentence"},
        {QAccessible::LineBoundary, "row"},
        {QAccessible::ParagraphBoundary, "line"}};
    const std::vector<std::pair<TAsk, std::string>> asks{
        {TAsk::At, "at"}, {TAsk::Before, "before"}, {TAsk::After, "after"}};
    for (const int lines : {1000, 1000000}) {
        for (const auto &[type, typeName] : types) {
            for (const auto &[ask, askName] : asks) {
                benchmark::RegisterBenchmark(
                    (askName + "/" + typeName + "/" + std::to_string(lines)).c_str(),
                    [lines, ask, type](benchmark::State &state) { Ask(state, lines, ask, type); });
            }
        }
        benchmark::RegisterBenchmark(("attributes/" + std::to_string(lines)).c_str(), [lines](benchmark::State &state) {
            Ask(state, lines, TAsk::Attributes, QAccessible::CharBoundary);
        });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
