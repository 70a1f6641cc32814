#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

class TqnHtmlParser;
class TqnHtmlTag;

// One attribute of a tag as written. ValuePosition is the 1-based position in the parsed text of
// the value's first character (after an opening quote); 0 when the attribute has no value or an
// empty quoted one. It is what lets a caller rewrite the value in place.
class TqnHtmlAttribute {
public:
    TqnHtmlAttribute(TqnHtmlTag* OwnerTag, std::string AttributeName, std::string Value,
                     int32_t ValuePosition)
        : FValue(std::move(Value)), FAttributeName(std::move(AttributeName)), FOwnerTag(OwnerTag),
          FValuePosition(ValuePosition) {}
    virtual ~TqnHtmlAttribute() = default;

    const std::string& Value() const { return FValue; }
    void SetValue(const std::string& Value) { FValue = Value; }
    const std::string& AttributeName() const { return FAttributeName; }
    TqnHtmlTag* OwnerTag() const { return FOwnerTag; }
    int32_t ValuePosition() const { return FValuePosition; }

private:
    std::string FValue;
    std::string FAttributeName;
    TqnHtmlTag* FOwnerTag;
    int32_t FValuePosition;
};

// A list of tags in the order they were added; an owning list frees its objects on Clear and
// on destruction, any other list only refers to them.
class TqnHtmlTagList {
public:
    explicit TqnHtmlTagList(bool OwnsObjects = false) : FOwnsObjects(OwnsObjects) {}
    virtual ~TqnHtmlTagList();
    TqnHtmlTagList(const TqnHtmlTagList&) = delete;
    TqnHtmlTagList& operator=(const TqnHtmlTagList&) = delete;

    bool OwnsObjects() const { return FOwnsObjects; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TqnHtmlTag* Items(int Index) const;
    TqnHtmlTag* operator[](int Index) const { return Items(Index); }
    // A referring list adds a reference; an owning list takes the object.
    void Add(TqnHtmlTag* Tag);
    void Add(std::unique_ptr<TqnHtmlTag> Tag);
    void Clear();
    TqnHtmlTag* Last() const { return FItems.empty() ? nullptr : FItems.back(); }
    int IndexOf(const TqnHtmlTag* Tag) const;
    // The first object at or after Start (from the beginning when Start is null or not in the
    // list) whose name equals Name ignoring case; null when there is none.
    TqnHtmlTag* FindTag(std::string_view Name, const TqnHtmlTag* Start = nullptr) const;
    // Likewise, also having an attribute named AttributeName whose value equals AttributeValue
    // ignoring case.
    TqnHtmlTag* FindTagWithAttribute(std::string_view Name, std::string_view AttributeName,
                                     const TqnHtmlTag* Start,
                                     std::string_view AttributeValue) const;

    std::vector<TqnHtmlTag*>::const_iterator begin() const { return FItems.begin(); }
    std::vector<TqnHtmlTag*>::const_iterator end() const { return FItems.end(); }

private:
    int StartIndex(const TqnHtmlTag* Start) const;

    bool FOwnsObjects;
    std::vector<TqnHtmlTag*> FItems;
};

// A referring list of one kind of tag, with typed Items.
template <class T> class TqnHtmlTypedTagList : public TqnHtmlTagList {
public:
    T* Items(int Index) const { return static_cast<T*>(TqnHtmlTagList::Items(Index)); }
    T* operator[](int Index) const { return Items(Index); }
    T* Last() const { return static_cast<T*>(TqnHtmlTagList::Last()); }
    void Add(T* Tag) { TqnHtmlTagList::Add(static_cast<TqnHtmlTag*>(Tag)); }

    class Iterator {
    public:
        explicit Iterator(std::vector<TqnHtmlTag*>::const_iterator At) : FAt(At) {}
        T* operator*() const { return static_cast<T*>(*FAt); }
        Iterator& operator++() {
            ++FAt;
            return *this;
        }
        bool operator==(const Iterator& Other) const { return FAt == Other.FAt; }

    private:
        std::vector<TqnHtmlTag*>::const_iterator FAt;
    };
    Iterator begin() const { return Iterator(TqnHtmlTagList::begin()); }
    Iterator end() const { return Iterator(TqnHtmlTagList::end()); }
};

class TqnHtmlForm;
class TqnHtmlLink;
class TqnHtmlFrame;
class TqnHtmlImage;
class TqnHtmlTable;
class TqnHtmlTableRow;
class TqnHtmlTableCell;
class TqnHtmlMetaTag;
using TqnHtmlFormList = TqnHtmlTypedTagList<TqnHtmlForm>;
using TqnHtmlLinkList = TqnHtmlTypedTagList<TqnHtmlLink>;
using TqnHtmlFrameList = TqnHtmlTypedTagList<TqnHtmlFrame>;
using TqnHtmlImageList = TqnHtmlTypedTagList<TqnHtmlImage>;
using TqnHtmlTableList = TqnHtmlTypedTagList<TqnHtmlTable>;
using TqnHtmlTableRowList = TqnHtmlTypedTagList<TqnHtmlTableRow>;
using TqnHtmlTableCellList = TqnHtmlTypedTagList<TqnHtmlTableCell>;
using TqnHtmlMetaTagList = TqnHtmlTypedTagList<TqnHtmlMetaTag>;

// A tag or a text node found by the parser. For a tag, Source and Text hold everything between
// "<" and ">" without tab, CR and LF; for a text node, the text as written (no character
// references decoded). Position is, for a tag, the 1-based position of the character after its
// ">"; for a text node, of its first character; for a closing tag, of its "<".
class TqnHtmlTag {
public:
    explicit TqnHtmlTag(TqnHtmlParser* Parser) : FParser(Parser) {}
    virtual ~TqnHtmlTag() = default;
    TqnHtmlTag(const TqnHtmlTag&) = delete;
    TqnHtmlTag& operator=(const TqnHtmlTag&) = delete;

    int AttributeCount() const { return static_cast<int>(FAttributes.size()); }
    TqnHtmlAttribute* Attributes(int Index) const;
    TqnHtmlAttribute* AddAttribute(const std::string& Name, const std::string& Value,
                                   int32_t ValuePosition);
    // The first attribute whose name equals Name ignoring case, or null.
    TqnHtmlAttribute* FindAttribute(std::string_view Name) const;
    // That attribute's value, or an empty text.
    std::string AttributeValue(std::string_view Name) const;

    const std::string& TagName() const { return FTagName; }
    void SetTagName(const std::string& Value) { FTagName = Value; }
    TqnHtmlTag* OwnerTag() const { return FOwnerTag; }
    void SetOwnerTag(TqnHtmlTag* Value);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value) { FText = Value; }
    bool IsText() const { return FIsText; }
    void SetIsText(bool Value) { FIsText = Value; }
    TqnHtmlParser* Parser() const { return FParser; }
    const std::string& Source() const { return FSource; }
    void SetSource(const std::string& Value) { FSource = Value; }
    TqnHtmlTag* NextTag() const { return FNextTag; }
    void SetNextTag(TqnHtmlTag* Value) { FNextTag = Value; }
    bool IsClosingTag() const { return FIsClosingTag; }
    void SetIsClosingTag(bool Value) { FIsClosingTag = Value; }
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t Value) { FPosition = Value; }

    // The innermost form among the owners, or null.
    TqnHtmlForm* OwnerForm() const { return FOwnerForm; }

    // Files the object in the parser's typed lists.
    virtual void Register() {}
    // Raises the object's own events.
    virtual void Announce();
    // Whether the object is filed into the current table cell.
    virtual bool CanJoinCell() const { return true; }

private:
    std::vector<std::unique_ptr<TqnHtmlAttribute>> FAttributes;
    std::string FTagName;
    TqnHtmlTag* FOwnerTag = nullptr;
    std::string FText;
    bool FIsText = false;
    TqnHtmlParser* FParser;
    std::string FSource;
    TqnHtmlTag* FNextTag = nullptr;
    bool FIsClosingTag = false;
    int32_t FPosition = 0;
    // Kept as the owner is set, so finding the form of a control does not climb the whole chain
    // of open elements each time.
    TqnHtmlForm* FOwnerForm = nullptr;
};

class TqnHtmlForm : public TqnHtmlTag {
public:
    using TqnHtmlTag::TqnHtmlTag;
    // The input, select and textarea tags inside the form.
    TqnHtmlTagList& Controls() { return FControls; }
    const TqnHtmlTagList& Controls() const { return FControls; }
    void Register() override;
    void Announce() override;

private:
    TqnHtmlTagList FControls;
};

class TqnHtmlLink : public TqnHtmlTag {
public:
    using TqnHtmlTag::TqnHtmlTag;
    // The tags and text found while the link was open.
    TqnHtmlTagList& LinkTags() { return FLinkTags; }
    const TqnHtmlTagList& LinkTags() const { return FLinkTags; }
    void Register() override;
    void Announce() override;

private:
    TqnHtmlTagList FLinkTags;
};

class TqnHtmlFrame : public TqnHtmlTag {
public:
    using TqnHtmlTag::TqnHtmlTag;
    void Register() override;
    void Announce() override;
};

class TqnHtmlImage : public TqnHtmlTag {
public:
    using TqnHtmlTag::TqnHtmlTag;
    void Register() override;
    void Announce() override;
};

class TqnHtmlTable : public TqnHtmlTag {
public:
    using TqnHtmlTag::TqnHtmlTag;
    TqnHtmlTableRowList& Rows() { return FRows; }
    const TqnHtmlTableRowList& Rows() const { return FRows; }
    void Register() override;
    void Announce() override;

private:
    TqnHtmlTableRowList FRows;
};

class TqnHtmlTableRow : public TqnHtmlTag {
public:
    using TqnHtmlTag::TqnHtmlTag;
    TqnHtmlTableCellList& Cells() { return FCells; }
    const TqnHtmlTableCellList& Cells() const { return FCells; }
    void Register() override;
    void Announce() override;
    bool CanJoinCell() const override { return false; }

private:
    TqnHtmlTableCellList FCells;
};

class TqnHtmlTableCell : public TqnHtmlTag {
public:
    using TqnHtmlTag::TqnHtmlTag;
    // The tags and text found inside the cell.
    TqnHtmlTagList& CellTags() { return FCellTags; }
    const TqnHtmlTagList& CellTags() const { return FCellTags; }
    void Register() override;
    void Announce() override;
    bool CanJoinCell() const override { return false; }

private:
    TqnHtmlTagList FCellTags;
};

class TqnHtmlMetaTag : public TqnHtmlTag {
public:
    using TqnHtmlTag::TqnHtmlTag;
    void Register() override;
    void Announce() override;
};

// Last in, first out; Pop and Top give null when the stack is empty.
class TqnHtmlTagStack {
public:
    void Push(TqnHtmlTag* Tag) { FItems.push_back(Tag); }
    TqnHtmlTag* Pop();
    TqnHtmlTag* Top() const { return FItems.empty() ? nullptr : FItems.back(); }
    bool IsEmpty() const { return FItems.empty(); }
    int Count() const { return static_cast<int>(FItems.size()); }

private:
    std::vector<TqnHtmlTag*> FItems;
};

} // namespace qn
