#pragma once

#include "html/html_tags.h"
#include "html/tag_lexem_checker.h"
#include "platform/component.h"
#include "platform/exception.h"
#include "platform/strings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

enum TqnHtmlParseMethod : uint8_t { pmAll, pmTagsOnly, pmTextOnly };

class TqnHtmlParser;

using TqnOnParseTag = std::function<void(TqnHtmlParser* Sender, TqnHtmlTag* ATag)>;
using TqnOnParseAttribute =
    std::function<void(TqnHtmlParser* Sender, TqnHtmlTag* ATag, TqnHtmlAttribute* Attribute)>;
using TqnOnParseForm = std::function<void(TqnHtmlParser* Sender, TqnHtmlForm* AForm)>;
using TqnOnParseLink = std::function<void(TqnHtmlParser* Sender, TqnHtmlLink* ALink)>;
using TqnOnParseFrame = std::function<void(TqnHtmlParser* Sender, TqnHtmlFrame* AFrame)>;
using TqnOnParseImage = std::function<void(TqnHtmlParser* Sender, TqnHtmlImage* AImage)>;
using TqnOnParseFormControl =
    std::function<void(TqnHtmlParser* Sender, TqnHtmlForm* AForm, TqnHtmlTag* AControl)>;
using TqnOnParseTable = std::function<void(TqnHtmlParser* Sender, TqnHtmlTable* ATable)>;
using TqnOnParseTableRow =
    std::function<void(TqnHtmlParser* Sender, TqnHtmlTable* ATable, TqnHtmlTableRow* ARow)>;
using TqnOnParseTableCell = std::function<void(TqnHtmlParser* Sender, TqnHtmlTable* ATable,
                                               TqnHtmlTableRow* ARow, TqnHtmlTableCell* ACell)>;
using TqnOnParseTableCellTag =
    std::function<void(TqnHtmlParser* Sender, TqnHtmlTable* ATable, TqnHtmlTableRow* ARow,
                       TqnHtmlTableCell* ACell, TqnHtmlTag* ATag)>;
using TqnOnParseMetaTag = std::function<void(TqnHtmlParser* Sender, TqnHtmlTag* ATag)>;

// Reads an HTML text in one pass into a flat list of tag and text objects in document order,
// with typed lists of forms, links, frames, images, tables and meta tags, the title and three
// meta values, and an event for each object as it is found. It never fails on malformed input:
// a simple stack of open elements decides which tag owns which, and unbalanced tags, stray "<"
// and ">", open quotes and comments are absorbed. Character references are left as written, and
// script and style content is read like any other.
class TqnHtmlParser : public TqnComponent {
public:
    explicit TqnHtmlParser(TqnComponent* Owner = nullptr);
    ~TqnHtmlParser() override;

    // Clears the results and parses the text. Positions in the results are 1-based positions in
    // it; a text too long for them is refused with EqnHtmlTextTooLong and the results cleared.
    void Parse(std::string_view Text);
    // Parses the lines joined with CR LF after each.
    void ParseLines(const TqnStrings& Lines);
    // Empties every list (freeing the objects) and the four texts.
    virtual void ClearResults();

    const TqnHtmlTagList& Tags() const { return FTags; }
    const TqnHtmlFormList& Forms() const { return FForms; }
    const TqnHtmlLinkList& Links() const { return FLinks; }
    const TqnHtmlImageList& Images() const { return FImages; }
    const TqnHtmlFrameList& Frames() const { return FFrames; }
    const TqnHtmlTableList& Tables() const { return FTables; }
    const TqnHtmlMetaTagList& MetaTags() const { return FMetaTags; }
    const std::string& Keywords() const { return FKeywords; }
    const std::string& Description() const { return FDescription; }
    const std::string& Author() const { return FAuthor; }
    const std::string& Title() const { return FTitle; }

    TqnHtmlParseMethod ParseMethod() const { return FParseMethod; }
    void SetParseMethod(TqnHtmlParseMethod Value) {
        if (Value <= pmTextOnly) FParseMethod = Value;
    }
    bool IncludeClosingTags() const { return FIncludeClosingTags; }
    void SetIncludeClosingTags(bool Value) { FIncludeClosingTags = Value; }

    // What the tags being filed need while a parse runs: the typed lists, the innermost open
    // table (null when none), the row and cell being filled, and the current link.
    TqnHtmlFormList& FormList() { return FForms; }
    TqnHtmlLinkList& LinkList() { return FLinks; }
    TqnHtmlImageList& ImageList() { return FImages; }
    TqnHtmlFrameList& FrameList() { return FFrames; }
    TqnHtmlTableList& TableList() { return FTables; }
    TqnHtmlMetaTagList& MetaTagList() { return FMetaTags; }
    TqnHtmlTable* CurrentTable() const;
    TqnHtmlTableRow* CurrentRow() const;
    TqnHtmlTableCell* CurrentCell() const;
    void PushTable(TqnHtmlTable* Table);
    TqnHtmlLink* CurrentLink() const { return FCurrentLink; }
    void SetCurrentLink(TqnHtmlLink* Value) { FCurrentLink = Value; }

    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;

    TqnOnParseTag OnParseTag;
    TqnOnParseAttribute OnParseAttribute;
    TqnOnParseForm OnParseForm;
    TqnOnParseLink OnParseLink;
    TqnOnParseFrame OnParseFrame;
    TqnOnParseImage OnParseImage;
    TqnOnParseFormControl OnParseFormControl;
    TqnOnParseTable OnParseTable;
    TqnOnParseTableRow OnParseTableRow;
    TqnOnParseTableCell OnParseTableCell;
    TqnOnParseTableCellTag OnParseTableCellTag;
    TqnOnParseMetaTag OnParseMetaTag;

    virtual void DoParseTag(TqnHtmlTag* ATag);
    virtual void DoParseAttribute(TqnHtmlTag* ATag, TqnHtmlAttribute* Attribute);
    virtual void DoParseForm(TqnHtmlForm* AForm);
    virtual void DoParseLink(TqnHtmlLink* ALink);
    virtual void DoParseFrame(TqnHtmlFrame* AFrame);
    virtual void DoParseImage(TqnHtmlImage* AImage);
    virtual void DoParseFormControl(TqnHtmlForm* AForm, TqnHtmlTag* AControl);
    virtual void DoParseTable(TqnHtmlTable* ATable);
    virtual void DoParseTableRow(TqnHtmlTable* ATable, TqnHtmlTableRow* ARow);
    virtual void DoParseTableCell(TqnHtmlTable* ATable, TqnHtmlTableRow* ARow,
                                  TqnHtmlTableCell* ACell);
    virtual void DoParseTableCellTag(TqnHtmlTable* ATable, TqnHtmlTableRow* ARow,
                                     TqnHtmlTableCell* ACell, TqnHtmlTag* ATag);
    virtual void DoParseMetaTag(TqnHtmlTag* ATag);

protected:
    // Makes a text node (Position: 1-based position of its first character).
    virtual TqnHtmlTag* AddTextTag(const std::string& Text, TqnHtmlTag* Owner, int32_t Position);
    // Makes, files and announces a tag from the text between "<" and ">"; NamePosition is the
    // 1-based position of the character after "<", EndPosition the 0-based offset of the ">".
    // Null for an empty text.
    virtual TqnHtmlTag* ParseTag(const std::string& TagText, TqnHtmlTag* Owner,
                                 int32_t NamePosition, int32_t EndPosition);
    // Makes the object of the class the name asks for and appends it to Tags.
    virtual TqnHtmlTag* CreateTag(const std::string& Name, const std::string& Source,
                                  int32_t Position, TqnHtmlTag* Owner);
    // Reads the attributes of a tag from the text after its name; Position is that text's
    // 1-based position in the parsed text.
    virtual void ParseAttributes(TqnHtmlTag* Tag, const std::string& AttributeText,
                                 int32_t Position);
    virtual void InitLexems(TqnTagLexemChecker& Checker);
    virtual void InitNonClosingTags(TqnStrings& List);

private:
    struct ScanState;
    void Scan(std::string_view Text);
    void AppendToTag(ScanState& S, char C, size_t Index);
    // A character of the tag's source that its text leaves out.
    void SkipInTag(ScanState& S);
    void AppendToText(ScanState& S, char C, size_t Index);
    void EndTag(ScanState& S, std::string_view Text, size_t Index);
    void FlushText(ScanState& S, TqnHtmlTag* Owner);
    bool IsNonClosing(std::string_view TagText) const;
    void AdvanceTitleState(std::string_view TagText);
    bool TextWanted() const;
    bool TagsWanted() const { return FParseMethod != pmTextOnly; }
    void FillMetaValues();
    // The position in the parsed text of the character Offset characters after the one at
    // Start, both within the tag being read.
    int32_t MapTagOffset(int32_t Start, size_t Offset) const;

    TqnHtmlTagList FTags{true};
    TqnHtmlFormList FForms;
    TqnHtmlLinkList FLinks;
    TqnHtmlImageList FImages;
    TqnHtmlFrameList FFrames;
    TqnHtmlTableList FTables;
    TqnHtmlMetaTagList FMetaTags;
    std::string FKeywords;
    std::string FDescription;
    std::string FAuthor;
    std::string FTitle;
    TqnHtmlParseMethod FParseMethod = pmTagsOnly;
    bool FIncludeClosingTags = false;
    // Only while a parse runs.
    std::unique_ptr<TqnHtmlTagStack> FTableStack;
    TqnHtmlLink* FCurrentLink = nullptr;
    TqnStringList FNonClosingTags;
    int FTitleState = 0;
    bool FParsing = false;
    // Once a character of the tag being read is left out of its text, the position of each
    // character of the text, so attribute values keep their true positions.
    bool FTagHasGaps = false;
    std::vector<int32_t> FTagPositions;
};

// A text whose positions would not fit the 32-bit positions of the results.
class EqnHtmlTextTooLong : public Exception {
public:
    using Exception::Exception;
};

} // namespace qn
