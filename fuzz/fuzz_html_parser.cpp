// Any text parses without a fault, whatever the options. The first byte chooses them: bit 0
// includes closing tags, bits 1-2 the parse method, bit 3 parsing as lines. Beyond not
// crashing: every object stands in the tag list once, in order and after its owner; every
// attribute value with a position and every text node stand at their position in the text,
// apart from the characters the parser leaves out of them (a "<" in a tag, quotes, a stray ">").
#include "html/html_parser.h"
#include "platform/strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Names what failed, so a finding explains itself.
#define Check(Condition)                                                                           \
    do {                                                                                           \
        if (!(Condition)) {                                                                        \
            std::fprintf(stderr, "failed at line %d: %s\n", __LINE__, #Condition);                 \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// Whether the characters of Part follow one another in Text from the 1-based Position on, with
// only characters of Dropped left out between them.
bool StandsAt(std::string_view Text, int32_t Position, std::string_view Part,
              std::string_view Dropped) {
    size_t At = static_cast<size_t>(Position - 1);
    for (char C : Part) {
        while (At < Text.size() && Text[At] != C &&
               Dropped.find(Text[At]) != std::string_view::npos)
            ++At;
        if (At >= Text.size() || Text[At] != C) return false;
        ++At;
    }
    return true;
}

void CheckResults(const qn::TqnHtmlParser& Parser, std::string_view Text) {
    const qn::TqnHtmlTagList& Tags = Parser.Tags();
    std::unordered_map<const qn::TqnHtmlTag*, int> Index;
    const int64_t Size = static_cast<int64_t>(Text.size());
    for (int I = 0; I < Tags.Count(); ++I) {
        const qn::TqnHtmlTag* Tag = Tags[I];
        Check(Index.emplace(Tag, I).second);
        Check(Tag->NextTag() == (I + 1 < Tags.Count() ? Tags[I + 1] : nullptr));
        // An owner was found before the object it owns.
        if (Tag->OwnerTag()) Check(Index.count(Tag->OwnerTag()) == 1);
        Check(Tag->Position() >= 1 && Tag->Position() <= Size + 1);
        if (Tag->IsText()) {
            Check(!Tag->Text().empty());
            Check(StandsAt(Text, Tag->Position(), Tag->Text(), ">"));
        }
        for (int A = 0; A < Tag->AttributeCount(); ++A) {
            const qn::TqnHtmlAttribute* Attribute = Tag->Attributes(A);
            Check(Attribute->OwnerTag() == Tag);
            if (Attribute->ValuePosition() == 0) {
                Check(Attribute->Value().empty());
                continue;
            }
            Check(Attribute->ValuePosition() >= 1 && Attribute->ValuePosition() <= Size);
            Check(Text[static_cast<size_t>(Attribute->ValuePosition() - 1)] ==
                  Attribute->Value()[0]);
            Check(StandsAt(Text, Attribute->ValuePosition(), Attribute->Value(), "</\"'"));
        }
    }
    auto InTags = [&](const qn::TqnHtmlTagList& List) {
        for (const qn::TqnHtmlTag* Tag : List) Check(Index.count(Tag) == 1);
    };
    InTags(Parser.Forms());
    InTags(Parser.Links());
    InTags(Parser.Frames());
    InTags(Parser.Images());
    InTags(Parser.MetaTags());
    for (const qn::TqnHtmlForm* Form : Parser.Forms()) InTags(Form->Controls());
    for (const qn::TqnHtmlLink* Link : Parser.Links()) InTags(Link->LinkTags());
    for (const qn::TqnHtmlTable* Table : Parser.Tables()) {
        Check(Index.count(Table) == 1);
        for (const qn::TqnHtmlTableRow* Row : Table->Rows()) {
            Check(Index.count(Row) == 1);
            for (const qn::TqnHtmlTableCell* Cell : Row->Cells()) {
                Check(Index.count(Cell) == 1);
                InTags(Cell->CellTags());
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) return 0;
    const uint8_t Options = Data[0];
    const std::string_view Input(reinterpret_cast<const char*>(Data + 1), Size - 1);

    qn::TqnHtmlParser Parser;
    Parser.SetIncludeClosingTags(Options & 1);
    Parser.SetParseMethod(static_cast<qn::TqnHtmlParseMethod>(((Options >> 1) & 3) % 3));
    // Events hand out only objects of the results.
    int Events = 0;
    Parser.OnParseTag = [&](qn::TqnHtmlParser* Sender, qn::TqnHtmlTag* Tag) {
        Check(Sender == &Parser && Tag && Sender->Tags().Last() == Tag);
        ++Events;
    };
    Parser.OnParseTableCellTag = [&](qn::TqnHtmlParser*, qn::TqnHtmlTable* Table,
                                     qn::TqnHtmlTableRow* Row, qn::TqnHtmlTableCell* Cell,
                                     qn::TqnHtmlTag* Tag) {
        Check(Table && Row && Cell && Tag && Cell->CellTags().Last() == Tag);
    };
    Parser.OnParseFormControl = [&](qn::TqnHtmlParser*, qn::TqnHtmlForm* Form,
                                    qn::TqnHtmlTag* Control) {
        Check(Form->Controls().Last() == Control);
    };

    std::string Text;
    if (Options & 8) {
        qn::TqnStringList Lines;
        Lines.SetText(Input);
        Parser.ParseLines(Lines);
        Text = Lines.Text();
    } else {
        Parser.Parse(Input);
        Text = Input;
    }
    Check(Events == Parser.Tags().Count());
    CheckResults(Parser, Text);
    // A second parse starts from nothing.
    Parser.OnParseTag = nullptr;
    Parser.Parse(Text.substr(Text.size() / 2));
    CheckResults(Parser, std::string_view(Text).substr(Text.size() / 2));
    return 0;
}
