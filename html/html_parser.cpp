/*
 * Turns HTML text into a chain of tag and text objects in a single pass over its characters. Parse
 * clears the old results and runs Scan, which collects characters into a tag or text buffer and
 * hands each finished piece to ParseTag or AddTextTag. These create the object, append it to FTags
 * (which owns it), attach it to the current link and table cell, and fire the events. A stack of
 * open elements supplies owners, and a second stack tracks open tables. FillMetaValues runs last,
 * since it searches the finished lists for the title and meta values.
 */
#include "html/html_parser.h"

#include "platform/stored_form.h"

#include <algorithm>
#include <limits>

namespace qn {

namespace {

bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}
bool IsQuote(char C) {
    return C == '"' || C == '\'';
}
// A "/" does not end a name. In "<br/>" the scanner has already left the slash out, so the name is
// still "br".
bool EndsName(char C) {
    return IsBlank(C) || IsQuote(C) || C == '=';
}

// The name part of a tag text: up to the first blank, quote or "=".
std::string_view NameOf(std::string_view TagText) {
    // The name is empty when the text begins with a blank, a quote or "=", as in "< b>".
    size_t End = 0;
    while (End < TagText.size() && !EndsName(TagText[End])) ++End;
    return TagText.substr(0, End);
}

// Bytes outside A to Z pass unchanged, and unlike tolower the result does not depend on the
// locale.
char LowerAscii(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

// Clears what a parse keeps only while it runs, also when a handler throws out of it.
class ParseScope {
public:
    explicit ParseScope(bool& Running) : FRunning(Running) { FRunning = true; }
    ~ParseScope() { FRunning = false; }
    ParseScope(const ParseScope&) = delete;
    ParseScope& operator=(const ParseScope&) = delete;

private:
    bool& FRunning;
};

} // namespace

// The state of one pass, local to Scan, so each parse starts afresh and an exception from a
// handler discards it. The stack only points at tags; FTags owns them.
struct TqnHtmlParser::ScanState {
    TqnTagLexemChecker Checker;
    TqnHtmlTagStack Stack;
    bool InTag = false;
    bool Closing = false;
    bool InComment = false;
    // The text between "<" and ">" without the characters passed to SkipInTag: the "/" after "<",
    // the "/" before ">" and any further "<".
    std::string TagBuffer;
    std::string TextBuffer;
    size_t TagStart = 0;      // offset of the "<" that began the tag being read
    int32_t TextPosition = 0; // 1-based position of the text buffer's first character
};

TqnHtmlParser::TqnHtmlParser(TqnComponent* Owner) : TqnComponent(Owner) {}

TqnHtmlParser::~TqnHtmlParser() = default;

// Scan calls this for each parse with a new checker, so an override can add markers of its own.
void TqnHtmlParser::InitLexems(TqnTagLexemChecker& Checker) {
    Checker.AddStartMarker("<!--");
    Checker.AddEndMarker("-->");
}

// IsNonClosing looks names up in lower case, so they must be added in lower case. A listed tag is
// never pushed on the stack and owns nothing; an unlisted one owns what follows until its closing
// tag arrives while it is on top.
void TqnHtmlParser::InitNonClosingTags(TqnStrings& List) {
    for (const char* Name :
         {"br", "input", "select", "textarea", "frame", "iframe", "img", "!doctype", "link"})
        List.Add(Name);
}

void TqnHtmlParser::ClearResults() {
    // The typed lists point at objects that FTags owns, so they are emptied before FTags frees
    // them.
    FForms.Clear();
    FLinks.Clear();
    FImages.Clear();
    FFrames.Clear();
    FTables.Clear();
    FMetaTags.Clear();
    FTags.Clear();
    FKeywords.clear();
    FDescription.clear();
    FAuthor.clear();
    FTitle.clear();
}

void TqnHtmlParser::Parse(std::string_view Text) {
    // Handlers run in the middle of a parse; a parse started from one would free the objects
    // the running one is working on.
    if (FParsing) throw Exception("A parse is already running");
    ClearResults();
    // Positions are 1-based 32-bit values and reach two past the last character.
    if (Text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 2)
        throw EqnHtmlTextTooLong(
            Format("A text of %zu characters is too long to parse", Text.size()));
    ParseScope Scope(FParsing);
    // Declared after Scope and so destroyed before it: the parser still counts as running while
    // this state is dropped. The results found so far stay, even when a handler throws.
    struct Cleanup {
        TqnHtmlParser& P;
        ~Cleanup() {
            P.FTableStack.reset();
            P.FCurrentLink = nullptr;
            P.FTagPositions.clear();
        }
    } Guard{*this};
    Scan(Text);
    FillMetaValues();
}

void TqnHtmlParser::ParseLines(const TqnStrings& Lines) {
    Parse(Lines.Text());
}

bool TqnHtmlParser::TextWanted() const {
    // With pmTagsOnly, text is kept only inside the title or a link. In
    // "<head><title>T</title><p>x</p>" the T becomes a text object and the x is dropped.
    return FParseMethod == pmAll || FParseMethod == pmTextOnly || FTitleState == 2 ||
           FCurrentLink != nullptr;
}

void TqnHtmlParser::Scan(std::string_view Text) {
    ScanState S;
    InitLexems(S.Checker);
    // Filled for each parse, so a derived parser's list is the one used.
    FNonClosingTags.Clear();
    InitNonClosingTags(FNonClosingTags);
    FTableStack = std::make_unique<TqnHtmlTagStack>();
    FCurrentLink = nullptr;
    FTitleState = 0;
    FTagPositions.clear();

    const size_t Length = Text.size();
    for (size_t I = 0; I < Length; ++I) {
        const char C = Text[I];
        // Markers are matched one character at a time, so every character must pass through here
        // before any branch below can skip it.
        const int Marker = S.Checker.Check(LowerAscii(C));
        // Comments do not nest: a start marker inside one is ignored, and the first end marker
        // closes it.
        if (Marker == TqnTagLexemChecker::lcStart && !S.InComment) {
            // "<!--" always falls in a tag, since its "<" opens one; a start marker of a
            // derived parser need not, and then the comment tag is made of it alone.
            if (!S.InTag) {
                S.TagBuffer.clear();
                FTagPositions.clear();
                FTagHasGaps = false;
                S.TagStart = I;
                FlushText(S, S.Stack.Top());
            }
            AppendToTag(S, C, I);
            S.InComment = true;
            // The result is not pushed on the stack, so a comment never owns what follows. The end
            // offset is that of the marker's last character: for "<!--x" it is 3, which gives the
            // tag position 5, where the x stands.
            ParseTag(S.TagBuffer, S.Stack.Top(), static_cast<int32_t>(S.TagStart + 2),
                     static_cast<int32_t>(I));
            S.InTag = false;
            S.Closing = false;
            continue;
        }
        // An end marker outside a comment has nothing to close.
        if (Marker == TqnTagLexemChecker::lcEnd && S.InComment) {
            S.InComment = false;
            if (FIncludeClosingTags) {
                const std::string& End = S.Checker.EndMarker(S.Checker.LastIndex());
                TqnHtmlTag* Top = S.Stack.Top();
                // Nothing is added to the tag buffer inside a comment, so this tag gets the name
                // of the opening one. Its position is where the end marker begins: with the last
                // character of "-->" at offset 9, 9 + 2 - 3 = 8, the 1-based position of the first
                // "-".
                TqnHtmlTag* Tag =
                    CreateTag(S.TagBuffer, {}, static_cast<int32_t>(I + 2 - End.size()),
                              Top ? Top->OwnerTag() : nullptr);
                Tag->SetIsClosingTag(true);
                DoParseTag(Tag);
            }
            continue;
        }
        // Comes after the marker tests, because the end marker must still be seen inside a
        // comment.
        if (S.InComment) continue;

        switch (C) {
        case '/':
            if (!S.InTag) {
                AppendToText(S, C, I);
            } else if (I > 0 && Text[I - 1] == '<') {
                // With the slash left out, the buffer holds the bare name, which EndTag compares
                // with the innermost open element.
                S.Closing = true;
                SkipInTag(S);
            } else if (I + 1 < Length && Text[I + 1] == '>') {
                SkipInTag(S); // a self-closing mark
            } else {
                AppendToTag(S, C, I);
            }
            break;
        case '<':
            if (!S.InTag) {
                S.InTag = true;
                S.Closing = false;
                S.TagBuffer.clear();
                FTagPositions.clear();
                FTagHasGaps = false;
                S.TagStart = I;
                // Text is flushed at the "<", before EndTag can change the title state or the
                // current link. Later, the text before "</title>" would no longer count as wanted.
                FlushText(S, S.Stack.Top());
            } else {
                // A second "<" does not begin a new tag: "<a<b>" is read as one tag named "ab".
                SkipInTag(S);
            }
            break;
        case '>':
            // Quotes are not tracked here, so a ">" ends the tag even within a quoted value, and a
            // quote left open cannot swallow the rest of the page. Outside a tag the ">" is
            // dropped from the text.
            if (S.InTag) EndTag(S, Text, I);
            break;
        default:
            if (S.InTag)
                AppendToTag(S, C, I);
            else
                AppendToText(S, C, I);
            break;
        }
    }
    // Text after the last tag is left as it is.
}

void TqnHtmlParser::AppendToTag(ScanState& S, char C, size_t Index) {
    S.TagBuffer += C;
    if (FTagHasGaps) FTagPositions.push_back(static_cast<int32_t>(Index + 1));
}

void TqnHtmlParser::SkipInTag(ScanState& S) {
    // From the first character left out, each character kept remembers where it stood.
    if (FTagHasGaps) return;
    FTagHasGaps = true;
    // The characters kept so far stand side by side after the "<", so their positions can be
    // filled in afterwards. For "<b x<y>" at offset 0, "b x" gets 2, 3, 4 at the second "<", and
    // AppendToTag then records 6 for the y.
    FTagPositions.resize(S.TagBuffer.size());
    const int32_t First = static_cast<int32_t>(S.TagStart + 2);
    for (size_t K = 0; K < FTagPositions.size(); ++K)
        FTagPositions[K] = First + static_cast<int32_t>(K);
}

void TqnHtmlParser::AppendToText(ScanState& S, char C, size_t Index) {
    // Text that nobody wants is not kept at all, so it cannot turn up later in front of text
    // that is wanted (a link's or the title's).
    if (!TextWanted()) return;
    if (S.TextBuffer.empty()) S.TextPosition = static_cast<int32_t>(Index + 1);
    S.TextBuffer += C;
}

void TqnHtmlParser::FlushText(ScanState& S, TqnHtmlTag* Owner) {
    if (S.TextBuffer.empty()) return;
    std::string Text;
    // Taking the text out empties the buffer for the next run, whether or not this text becomes an
    // object.
    Text.swap(S.TextBuffer);
    if (TextWanted()) AddTextTag(Text, Owner, S.TextPosition);
}

void TqnHtmlParser::EndTag(ScanState& S, std::string_view Text, size_t Index) {
    if (S.Closing) {
        // A closing tag at the top level has no open element and so no owner.
        TqnHtmlTag* Top = S.Stack.Top();
        // Read before the Pop below, while the element being closed is still on top. A closing tag
        // thus gets the same owner as its opening tag.
        TqnHtmlTag* Owner = Top ? Top->OwnerTag() : nullptr;
        // Only the top of the stack is compared. In "<b><i></b>" the closing tag meets "i", pops
        // nothing, and both elements stay open.
        if (Top && SameTextAscii(Top->TagName(), S.TagBuffer)) {
            S.Stack.Pop();
            // Popped together with its element, so that rows, cells and text after an inner table
            // go to the outer one again.
            if (SameTextAscii(S.TagBuffer, "table")) FTableStack->Pop();
        }
        // Done whether or not the stack matched, so an element left open inside a link does not
        // keep the link collecting.
        if (SameTextAscii(S.TagBuffer, "a")) FCurrentLink = nullptr;
        if (FIncludeClosingTags) {
            TqnHtmlTag* Tag =
                CreateTag(S.TagBuffer, {}, static_cast<int32_t>(S.TagStart + 1), Owner);
            Tag->SetIsClosingTag(true);
            DoParseTag(Tag);
        }
    } else if (TagsWanted()) {
        // Read from the source text, because the slash was left out of the tag buffer.
        const bool SelfClosed = Index > 0 && Text[Index - 1] == '/';
        const int32_t NamePosition = static_cast<int32_t>(S.TagStart + 2);
        const int32_t EndPosition = static_cast<int32_t>(Index);
        if (SelfClosed || IsNonClosing(S.TagBuffer)) {
            TqnHtmlTag* Tag = ParseTag(S.TagBuffer, S.Stack.Top(), NamePosition, EndPosition);
            // A self-closed link has no content, so it must not collect the text and tags after
            // it.
            if (Tag && SelfClosed && Tag == FCurrentLink) FCurrentLink = nullptr;
        } else if (TqnHtmlTag* Tag =
                       ParseTag(S.TagBuffer, S.Stack.Top(), NamePosition, EndPosition)) {
            // Pushed only after ParseTag has returned, so during the tag's own events the stack
            // still ends with its owner.
            S.Stack.Push(Tag);
        }
    }
    // Runs for opening and closing tags alike, and in text-only mode too, where no opening tag
    // object is made.
    AdvanceTitleState(S.TagBuffer);
    S.InTag = false;
    S.Closing = false;
}

bool TqnHtmlParser::IsNonClosing(std::string_view TagText) const {
    std::string_view Name = NameOf(TagText);
    // A nameless tag is kept off the stack and so cannot become an owner.
    if (Name.empty()) return true;
    return FNonClosingTags.IndexOf(LowerCaseAscii(Name)) >= 0;
}

void TqnHtmlParser::AdvanceTitleState(std::string_view TagText) {
    std::string_view Name = NameOf(TagText);
    // The states are 0 before the head, 1 after it, 2 inside the title and 3 once the title is
    // over. "<head><title>T</title>" steps through 1, 2 and 3. Later title tags change nothing,
    // and a title before any head is not counted.
    if (FTitleState == 0 && SameTextAscii(Name, "head"))
        FTitleState = 1;
    else if ((FTitleState == 1 || FTitleState == 2) && SameTextAscii(Name, "title"))
        ++FTitleState;
}

TqnHtmlTag* TqnHtmlParser::ParseTag(const std::string& TagText, TqnHtmlTag* Owner,
                                    int32_t NamePosition, int32_t EndPosition) {
    if (TagText.empty()) return nullptr;
    const size_t NameLength = NameOf(TagText).size();
    // Source loses tabs and line breaks, but the attributes are read from TagText, where a line
    // break still separates them and offsets still match the page.
    std::string Source;
    Source.reserve(TagText.size());
    for (char C : TagText)
        if (C != '\t' && C != '\r' && C != '\n') Source += C;

    // The tag's position is the 1-based one after the ">". In "<b>x" the ">" is at offset 2, so
    // the position is 4, that of the x.
    TqnHtmlTag* Tag = CreateTag(TagText.substr(0, NameLength), Source, EndPosition + 2, Owner);
    // Uses the link that is current before this tag is filed, so the tag joins the link around it.
    if (FCurrentLink) FCurrentLink->LinkTags().Add(Tag);
    // The cell is the one open before the tag is filed: a table inside a cell belongs to the
    // outer cell, though filing it opens a table of its own.
    TqnHtmlTable* Table = nullptr;
    TqnHtmlTableRow* Row = nullptr;
    TqnHtmlTableCell* Cell = nullptr;
    if (Tag->CanJoinCell() && (Cell = CurrentCell()) != nullptr) {
        Table = CurrentTable();
        Row = CurrentRow();
        Cell->CellTags().Add(Tag);
    }
    // Filing happens before the attributes are read, so Register cannot rely on them. OnParseTag
    // and Announce come after, when the attributes are complete.
    Tag->Register();
    // The scanner's own tag text may have lost characters ("<" inside a tag); its positions
    // then come from what each kept character remembers.
    int32_t AttributePosition = NamePosition + static_cast<int32_t>(NameLength);
    // Equal sizes show that the recorded positions belong to this text. In "<a< b=1>" at offset 0
    // the text after the name starts at position 4, where plain counting would give 3.
    if (FTagHasGaps && FTagPositions.size() == TagText.size() && NameLength < TagText.size())
        AttributePosition = FTagPositions[NameLength];
    ParseAttributes(Tag, TagText.substr(NameLength), AttributePosition);
    DoParseTag(Tag);
    Tag->Announce();
    // Passes the table, row and cell noted before Register, since filing the tag may have changed
    // what is current.
    if (Cell) DoParseTableCellTag(Table, Row, Cell, Tag);
    return Tag;
}

TqnHtmlTag* TqnHtmlParser::CreateTag(const std::string& Name, const std::string& Source,
                                     int32_t Position, TqnHtmlTag* Owner) {
    // Lower case serves only to choose the class; the tag keeps its name as written in the page.
    const std::string Lower = LowerCaseAscii(Name);
    std::unique_ptr<TqnHtmlTag> Tag;
    if (Lower == "form")
        Tag = std::make_unique<TqnHtmlForm>(this);
    else if (Lower == "a")
        Tag = std::make_unique<TqnHtmlLink>(this);
    else if (Lower == "frame" || Lower == "iframe")
        Tag = std::make_unique<TqnHtmlFrame>(this);
    else if (Lower == "img")
        Tag = std::make_unique<TqnHtmlImage>(this);
    else if (Lower == "table")
        Tag = std::make_unique<TqnHtmlTable>(this);
    else if (Lower == "tr")
        Tag = std::make_unique<TqnHtmlTableRow>(this);
    else if (Lower == "td" || Lower == "th")
        Tag = std::make_unique<TqnHtmlTableCell>(this);
    else if (Lower == "meta")
        Tag = std::make_unique<TqnHtmlMetaTag>(this);
    else
        Tag = std::make_unique<TqnHtmlTag>(this);
    Tag->SetTagName(Name);
    Tag->SetSource(Source);
    Tag->SetText(Source);
    Tag->SetOwnerTag(Owner);
    Tag->SetPosition(Position);
    TqnHtmlTag* Result = Tag.get();
    // Must be read before the Add, after which the last object would be the new one. The NextTag
    // chain made here and in AddTextTag is what FillMetaValues follows from the title tag to its
    // text.
    TqnHtmlTag* Previous = FTags.Last();
    FTags.Add(std::move(Tag));
    if (Previous) Previous->SetNextTag(Result);
    return Result;
}

TqnHtmlTag* TqnHtmlParser::AddTextTag(const std::string& Text, TqnHtmlTag* Owner,
                                      int32_t Position) {
    // Text objects are of the base class and do not go through CreateTag, so an override of
    // CreateTag does not see them.
    auto Tag = std::make_unique<TqnHtmlTag>(this);
    Tag->SetText(Text);
    Tag->SetSource(Text);
    Tag->SetOwnerTag(Owner);
    Tag->SetPosition(Position);
    Tag->SetIsText(true);
    TqnHtmlTag* Result = Tag.get();
    TqnHtmlTag* Previous = FTags.Last();
    FTags.Add(std::move(Tag));
    if (Previous) Previous->SetNextTag(Result);
    if (FCurrentLink) FCurrentLink->LinkTags().Add(Result);
    TqnHtmlTableCell* Cell = CurrentCell();
    if (Cell) Cell->CellTags().Add(Result);
    DoParseTag(Result);
    if (Cell) DoParseTableCellTag(CurrentTable(), CurrentRow(), Cell, Result);
    return Result;
}

int32_t TqnHtmlParser::MapTagOffset(int32_t Start, size_t Offset) const {
    const int32_t Plain = Start + static_cast<int32_t>(Offset);
    if (!FTagHasGaps) return Plain;
    // The positions ascend, so a binary search finds the index of Start, and Offset then counts
    // kept characters from there. In "<a b=<1>" at offset 0, Start is 3 and the value's offset 3:
    // the plain sum is 6, but the recorded position is 7, where the 1 stands.
    auto Found = std::lower_bound(FTagPositions.begin(), FTagPositions.end(), Start);
    if (Found == FTagPositions.end() || *Found != Start) return Plain;
    const size_t Index = static_cast<size_t>(Found - FTagPositions.begin()) + Offset;
    return Index < FTagPositions.size() ? FTagPositions[Index] : Plain;
}

void TqnHtmlParser::ParseAttributes(TqnHtmlTag* Tag, const std::string& AttributeText,
                                    int32_t Position) {
    // The words of a doctype are not name and value pairs; they stay available in the tag's
    // source.
    if (SameTextAscii(Tag->TagName(), "!DOCTYPE")) return;

    std::string Name, Value;
    // An attribute is reported only when something after it shows that it is complete. For a=1 b
    // c="x y", the blank ends a, the letter c shows that b has no value, and the end of the text
    // completes c with "x y".
    bool NameStarted = false, ValueStarted = false, AfterEquals = false, InQuotes = false;
    bool BlankAfterName = false;
    char Quote = 0;
    size_t ValueOffset = 0;

    auto Reset = [&] {
        Name.clear();
        Value.clear();
        NameStarted = ValueStarted = AfterEquals = InQuotes = BlankAfterName = false;
        Quote = 0;
    };
    auto AddAttribute = [&](bool WithValue) {
        // Position 0 stands for "no value". Otherwise it is that of the value's first character,
        // after any opening quote.
        const int32_t ValuePosition =
            WithValue && !Value.empty() ? MapTagOffset(Position, ValueOffset) : 0;
        TqnHtmlAttribute* Attribute =
            Tag->AddAttribute(Name, WithValue ? Value : std::string(), ValuePosition);
        DoParseAttribute(Tag, Attribute);
    };
    // A value or a name that begins anew does not carry on from one that was abandoned (an "="
    // after a complete value drops that value but left its text behind).
    auto AppendToValue = [&](char C, size_t Offset) {
        if (!ValueStarted) {
            Value.clear();
            ValueOffset = Offset;
        }
        Value += C;
        ValueStarted = true;
    };
    auto StartName = [&](char C) {
        Name.assign(1, C);
        NameStarted = true;
    };

    for (size_t I = 0; I < AttributeText.size(); ++I) {
        const char C = AttributeText[I];
        if (IsBlank(C)) {
            if (InQuotes) {
                AppendToValue(C, I);
            } else if (ValueStarted) {
                AddAttribute(true);
                Reset();
            } else if (NameStarted) {
                // The name is not finished yet, as an "=" may still follow: "a = 1" reads the same
                // as "a=1".
                BlankAfterName = true;
            }
        } else if (IsQuote(C)) {
            if (!AfterEquals) {
                Reset(); // a quote where no value may begin: the pending name goes
            } else if (InQuotes) {
                // The other kind of quote is an ordinary character of the value.
                if (C != Quote) {
                    AppendToValue(C, I);
                } else {
                    InQuotes = false;
                    // With this cleared, the next character begins a new name even without a blank
                    // between, as in a="1"b=2. The finished value waits until then to be reported.
                    AfterEquals = false;
                    // An empty quoted value must be reported here, since no value character was
                    // seen and the later steps would not know of it.
                    if (!ValueStarted) {
                        AddAttribute(false);
                        Reset();
                    }
                }
            } else {
                InQuotes = true;
                Quote = C;
            }
            BlankAfterName = false;
        } else if (C == '=') {
            // An "=" inside a value belongs to it: u=/p?x=1 gives u the value "/p?x=1".
            if (InQuotes || (AfterEquals && ValueStarted)) {
                AppendToValue(C, I);
            } else {
                // Without a name before it, an "=" opens no value, so in "=x" the x begins a name.
                if (NameStarted) AfterEquals = true;
                NameStarted = false;
                ValueStarted = false;
            }
            BlankAfterName = false;
        } else {
            if (BlankAfterName) {
                AddAttribute(false);
                Reset();
                StartName(C);
            } else if (AfterEquals) {
                AppendToValue(C, I);
            } else if (ValueStarted) {
                AddAttribute(true);
                Reset();
                StartName(C);
            } else {
                if (!NameStarted) Name.clear();
                Name += C;
                NameStarted = true;
            }
            BlankAfterName = false;
        }
    }
    // Reports what the end of the tag cut off, including a value whose quote was never closed.
    if (ValueStarted)
        AddAttribute(true);
    else if (NameStarted)
        AddAttribute(false);
}

void TqnHtmlParser::FillMetaValues() {
    // The title follows the opening tag: after a closing one (the only kind made when tags are
    // not wanted) comes whatever text the page has next.
    TqnHtmlTag* TitleTag = nullptr;
    for (TqnHtmlTag* Tag : FTags)
        if (!Tag->IsClosingTag() && SameTextAscii(Tag->TagName(), "title")) {
            TitleTag = Tag;
            break;
        }
    if (TitleTag) {
        // Only text inside the title is the title: an empty one is followed by the page's text.
        TqnHtmlTag* Next = TitleTag->NextTag();
        // Only the one object right after the tag is taken, so the title stops at the first tag or
        // comment inside it.
        if (Next && Next->IsText() && Next->OwnerTag() == TitleTag) FTitle = Next->Text();
    }
    bool HaveAuthor = false, HaveDescription = false, HaveKeywords = false;
    for (TqnHtmlTag* Meta : FMetaTags) {
        const std::string Name = Meta->AttributeValue("name");
        // The first meta tag of each name wins, even if its content is empty, because the flag and
        // not the text records that it was found.
        if (!HaveAuthor && SameTextAscii(Name, "author")) {
            FAuthor = Meta->AttributeValue("content");
            HaveAuthor = true;
        } else if (!HaveDescription && SameTextAscii(Name, "description")) {
            FDescription = Meta->AttributeValue("content");
            HaveDescription = true;
        } else if (!HaveKeywords && SameTextAscii(Name, "keywords")) {
            FKeywords = Meta->AttributeValue("content");
            HaveKeywords = true;
        }
    }
}

// Filing during a parse

TqnHtmlTable* TqnHtmlParser::CurrentTable() const {
    // The cast holds because PushTable is the only place that fills this stack. Outside a parse
    // there is no stack and the result is null, which CurrentRow and CurrentCell pass on.
    return FTableStack ? static_cast<TqnHtmlTable*>(FTableStack->Top()) : nullptr;
}

TqnHtmlTableRow* TqnHtmlParser::CurrentRow() const {
    TqnHtmlTable* Table = CurrentTable();
    // The row being filled is simply the last one added; a closing tag does not end it.
    // CurrentCell treats cells the same way.
    return Table ? Table->Rows().Last() : nullptr;
}

TqnHtmlTableCell* TqnHtmlParser::CurrentCell() const {
    TqnHtmlTableRow* Row = CurrentRow();
    return Row ? Row->Cells().Last() : nullptr;
}

void TqnHtmlParser::PushTable(TqnHtmlTable* Table) {
    if (FTableStack) FTableStack->Push(Table);
}

// Stored form

void TqnHtmlParser::WriteProperties(TqnWriter& Writer) const {
    TqnComponent::WriteProperties(Writer);
    // The defaults here must stay equal to those in ReadProperties.
    Writer.WriteInteger("ParseMethod", FParseMethod, pmTagsOnly);
    Writer.WriteBoolean("IncludeClosingTags", FIncludeClosingTags, false);
}

void TqnHtmlParser::ReadProperties(TqnReader& Reader) {
    TqnComponent::ReadProperties(Reader);
    const int64_t Method = Reader.ReadInteger("ParseMethod", pmTagsOnly);
    // Checked before the cast, because the enum holds only 8 bits: a stored 256 would turn into 0,
    // which is pmAll. A value out of range leaves the method as it was.
    if (Method >= pmAll && Method <= pmTextOnly)
        SetParseMethod(static_cast<TqnHtmlParseMethod>(Method));
    SetIncludeClosingTags(Reader.ReadBoolean("IncludeClosingTags", false));
}

// Events

void TqnHtmlParser::DoParseTag(TqnHtmlTag* ATag) {
    // An override replaces the event unless it calls this method. An exception from the handler
    // ends the parse and reaches the caller of Parse.
    if (OnParseTag) OnParseTag(this, ATag);
}

void TqnHtmlParser::DoParseAttribute(TqnHtmlTag* ATag, TqnHtmlAttribute* Attribute) {
    // Fired as each attribute is completed, so before OnParseTag for the same tag.
    if (OnParseAttribute) OnParseAttribute(this, ATag, Attribute);
}

void TqnHtmlParser::DoParseForm(TqnHtmlForm* AForm) {
    if (OnParseForm) OnParseForm(this, AForm);
}

void TqnHtmlParser::DoParseLink(TqnHtmlLink* ALink) {
    if (OnParseLink) OnParseLink(this, ALink);
}

void TqnHtmlParser::DoParseFrame(TqnHtmlFrame* AFrame) {
    if (OnParseFrame) OnParseFrame(this, AFrame);
}

void TqnHtmlParser::DoParseImage(TqnHtmlImage* AImage) {
    if (OnParseImage) OnParseImage(this, AImage);
}

void TqnHtmlParser::DoParseFormControl(TqnHtmlForm* AForm, TqnHtmlTag* AControl) {
    if (OnParseFormControl) OnParseFormControl(this, AForm, AControl);
}

void TqnHtmlParser::DoParseTable(TqnHtmlTable* ATable) {
    if (OnParseTable) OnParseTable(this, ATable);
}

void TqnHtmlParser::DoParseTableRow(TqnHtmlTable* ATable, TqnHtmlTableRow* ARow) {
    if (OnParseTableRow) OnParseTableRow(this, ATable, ARow);
}

void TqnHtmlParser::DoParseTableCell(TqnHtmlTable* ATable, TqnHtmlTableRow* ARow,
                                     TqnHtmlTableCell* ACell) {
    if (OnParseTableCell) OnParseTableCell(this, ATable, ARow, ACell);
}

void TqnHtmlParser::DoParseTableCellTag(TqnHtmlTable* ATable, TqnHtmlTableRow* ARow,
                                        TqnHtmlTableCell* ACell, TqnHtmlTag* ATag) {
    // For the same object this comes after OnParseTag.
    if (OnParseTableCellTag) OnParseTableCellTag(this, ATable, ARow, ACell, ATag);
}

void TqnHtmlParser::DoParseMetaTag(TqnHtmlTag* ATag) {
    if (OnParseMetaTag) OnParseMetaTag(this, ATag);
}

} // namespace qn
