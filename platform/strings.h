#pragma once

#include "platform/persistent.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

// A list of text lines, each with an untyped object reference beside it. Text joins the lines
// with CR LF; setting it splits at CR LF, CR or LF. Changes are reported through the virtual
// Changing / Changed pair, held back between BeginUpdate and EndUpdate.
class TqnStrings : public TqnPersistent {
public:
    int Count() const { return static_cast<int>(FLines.size()); }
    const std::string& Strings(int Index) const;
    void SetStrings(int Index, const std::string& Value);
    void* Objects(int Index) const;
    void SetObjects(int Index, void* Value);
    const std::string& operator[](int Index) const { return Strings(Index); }

    int Add(const std::string& Line) { return AddObject(Line, nullptr); }
    virtual int AddObject(const std::string& Line, void* Object);
    virtual void Insert(int Index, const std::string& Line, void* Object = nullptr);
    void Delete(int Index);
    void Clear();
    void AddStrings(const TqnStrings& Other);

    // The index of the first line equal to the text (letter case as CaseSensitive says), or -1.
    int IndexOf(std::string_view Line) const;
    int IndexOfObject(const void* Object) const;

    std::string Text() const;
    void SetText(std::string_view Value);
    // The lines joined by Delimiter, without one after the last.
    std::string Join(std::string_view Delimiter) const;

    // "name=value" lines.
    std::string Names(int Index) const;
    std::string Values(std::string_view Name) const;
    int IndexOfName(std::string_view Name) const;

    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    void Assign(const TqnPersistent* Source) override;

protected:
    virtual void Changing() {}
    virtual void Changed() {}
    bool SameText(std::string_view A, std::string_view B) const;

    struct Line {
        std::string Text;
        void* Object;
    };
    std::vector<Line> FLines;

private:
    void CheckIndex(int Index) const;
    void NotifyChanging() {
        if (FUpdateCount == 0) Changing();
    }
    void NotifyChanged() {
        if (FUpdateCount == 0) Changed();
    }
    int FUpdateCount = 0;
    bool FCaseSensitive = false;
};

// The string list that the suite hands around: TqnStrings with change events.
class TqnStringList : public TqnStrings {
public:
    std::function<void(TqnStringList* Sender)> OnChange;
    std::function<void(TqnStringList* Sender)> OnChanging;

protected:
    void Changing() override {
        if (OnChanging) OnChanging(this);
    }
    void Changed() override {
        if (OnChange) OnChange(this);
    }
};

// Splits a text into lines at CR LF, CR or LF; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view Text);

// The text without the blanks and control characters at its ends.
std::string TrimBlanks(std::string_view Text);

// ASCII letter-case comparisons, as the suite's protocols need them.
bool SameTextAscii(std::string_view A, std::string_view B);
std::string LowerCaseAscii(std::string_view Text);
std::string UpperCaseAscii(std::string_view Text);

} // namespace qn
