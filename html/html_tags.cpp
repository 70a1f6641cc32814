#include "html/html_tags.h"

#include "html/html_parser.h"
#include "platform/exception.h"
#include "platform/strings.h"

namespace qn {

// Tag list

TqnHtmlTagList::~TqnHtmlTagList() {
    Clear();
}

TqnHtmlTag* TqnHtmlTagList::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EqnListError(Format("List index out of bounds (%d)", Index));
    return FItems[static_cast<size_t>(Index)];
}

void TqnHtmlTagList::Add(TqnHtmlTag* Tag) {
    // An owning list takes objects only through the unique_ptr form, so it never frees an
    // object that someone else owns.
    if (FOwnsObjects) throw EqnListError("An owning tag list takes objects, not references");
    FItems.push_back(Tag);
}

void TqnHtmlTagList::Add(std::unique_ptr<TqnHtmlTag> Tag) {
    if (!FOwnsObjects) throw EqnListError("A referring tag list cannot own objects");
    FItems.push_back(Tag.release());
}

void TqnHtmlTagList::Clear() {
    if (FOwnsObjects)
        for (TqnHtmlTag* Tag : FItems) std::unique_ptr<TqnHtmlTag> Owned(Tag);
    FItems.clear();
}

int TqnHtmlTagList::IndexOf(const TqnHtmlTag* Tag) const {
    for (size_t I = 0; I < FItems.size(); ++I)
        if (FItems[I] == Tag) return static_cast<int>(I);
    return -1;
}

int TqnHtmlTagList::StartIndex(const TqnHtmlTag* Start) const {
    if (!Start) return 0;
    int Index = IndexOf(Start);
    return Index < 0 ? 0 : Index;
}

TqnHtmlTag* TqnHtmlTagList::FindTag(std::string_view Name, const TqnHtmlTag* Start) const {
    for (size_t I = static_cast<size_t>(StartIndex(Start)); I < FItems.size(); ++I)
        if (SameTextAscii(FItems[I]->TagName(), Name)) return FItems[I];
    return nullptr;
}

TqnHtmlTag* TqnHtmlTagList::FindTagWithAttribute(std::string_view Name,
                                                 std::string_view AttributeName,
                                                 const TqnHtmlTag* Start,
                                                 std::string_view AttributeValue) const {
    for (size_t I = static_cast<size_t>(StartIndex(Start)); I < FItems.size(); ++I) {
        TqnHtmlTag* Tag = FItems[I];
        if (!SameTextAscii(Tag->TagName(), Name)) continue;
        for (int A = 0; A < Tag->AttributeCount(); ++A) {
            const TqnHtmlAttribute* Attribute = Tag->Attributes(A);
            if (SameTextAscii(Attribute->AttributeName(), AttributeName) &&
                SameTextAscii(Attribute->Value(), AttributeValue))
                return Tag;
        }
    }
    return nullptr;
}

// Tag

TqnHtmlAttribute* TqnHtmlTag::Attributes(int Index) const {
    if (Index < 0 || Index >= AttributeCount())
        throw EqnListError(Format("List index out of bounds (%d)", Index));
    return FAttributes[static_cast<size_t>(Index)].get();
}

TqnHtmlAttribute* TqnHtmlTag::AddAttribute(const std::string& Name, const std::string& Value,
                                           int32_t ValuePosition) {
    FAttributes.push_back(std::make_unique<TqnHtmlAttribute>(this, Name, Value, ValuePosition));
    return FAttributes.back().get();
}

TqnHtmlAttribute* TqnHtmlTag::FindAttribute(std::string_view Name) const {
    for (const auto& Attribute : FAttributes)
        if (SameTextAscii(Attribute->AttributeName(), Name)) return Attribute.get();
    return nullptr;
}

std::string TqnHtmlTag::AttributeValue(std::string_view Name) const {
    const TqnHtmlAttribute* Attribute = FindAttribute(Name);
    return Attribute ? Attribute->Value() : std::string();
}

void TqnHtmlTag::SetOwnerTag(TqnHtmlTag* Value) {
    FOwnerTag = Value;
    FOwnerForm = nullptr;
    if (Value) {
        auto* Form = dynamic_cast<TqnHtmlForm*>(Value);
        FOwnerForm = Form ? Form : Value->FOwnerForm;
    }
}

void TqnHtmlTag::Announce() {
    if (!FParser || FIsText) return;
    if (!SameTextAscii(FTagName, "input") && !SameTextAscii(FTagName, "select") &&
        !SameTextAscii(FTagName, "textarea"))
        return;
    if (TqnHtmlForm* Form = FOwnerForm) {
        Form->Controls().Add(this);
        FParser->DoParseFormControl(Form, this);
    }
}

// The kinds of tags

void TqnHtmlForm::Register() {
    if (Parser()) Parser()->FormList().Add(this);
}

void TqnHtmlForm::Announce() {
    TqnHtmlTag::Announce();
    if (Parser()) Parser()->DoParseForm(this);
}

void TqnHtmlLink::Register() {
    if (!Parser()) return;
    Parser()->LinkList().Add(this);
    Parser()->SetCurrentLink(this);
}

void TqnHtmlLink::Announce() {
    TqnHtmlTag::Announce();
    if (Parser()) Parser()->DoParseLink(this);
}

void TqnHtmlFrame::Register() {
    if (Parser()) Parser()->FrameList().Add(this);
}

void TqnHtmlFrame::Announce() {
    TqnHtmlTag::Announce();
    if (Parser()) Parser()->DoParseFrame(this);
}

void TqnHtmlImage::Register() {
    if (Parser()) Parser()->ImageList().Add(this);
}

void TqnHtmlImage::Announce() {
    TqnHtmlTag::Announce();
    if (Parser()) Parser()->DoParseImage(this);
}

void TqnHtmlTable::Register() {
    if (!Parser()) return;
    Parser()->TableList().Add(this);
    Parser()->PushTable(this);
}

void TqnHtmlTable::Announce() {
    TqnHtmlTag::Announce();
    if (Parser()) Parser()->DoParseTable(this);
}

void TqnHtmlTableRow::Register() {
    if (!Parser()) return;
    if (TqnHtmlTable* Table = Parser()->CurrentTable()) Table->Rows().Add(this);
}

void TqnHtmlTableRow::Announce() {
    TqnHtmlTag::Announce();
    if (!Parser()) return;
    if (TqnHtmlTable* Table = Parser()->CurrentTable()) Parser()->DoParseTableRow(Table, this);
}

void TqnHtmlTableCell::Register() {
    if (!Parser()) return;
    if (TqnHtmlTableRow* Row = Parser()->CurrentRow()) Row->Cells().Add(this);
}

void TqnHtmlTableCell::Announce() {
    TqnHtmlTag::Announce();
    if (!Parser()) return;
    TqnHtmlTable* Table = Parser()->CurrentTable();
    TqnHtmlTableRow* Row = Parser()->CurrentRow();
    if (Table && Row) Parser()->DoParseTableCell(Table, Row, this);
}

void TqnHtmlMetaTag::Register() {
    if (Parser()) Parser()->MetaTagList().Add(this);
}

void TqnHtmlMetaTag::Announce() {
    TqnHtmlTag::Announce();
    if (Parser()) Parser()->DoParseMetaTag(this);
}

// Stack

TqnHtmlTag* TqnHtmlTagStack::Pop() {
    if (FItems.empty()) return nullptr;
    TqnHtmlTag* Tag = FItems.back();
    FItems.pop_back();
    return Tag;
}

} // namespace qn
