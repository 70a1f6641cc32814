#include "platform/strings.h"

#include "platform/exception.h"

#include <algorithm>

namespace qn {

static char LowerAscii(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C;
}
static char UpperAscii(char C) {
    return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C;
}

bool SameTextAscii(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return LowerAscii(X) == LowerAscii(Y);
           });
}

std::string TrimBlanks(std::string_view Text) {
    size_t First = 0, Last = Text.size();
    while (First < Last && static_cast<unsigned char>(Text[First]) <= ' ') ++First;
    while (Last > First && static_cast<unsigned char>(Text[Last - 1]) <= ' ') --Last;
    return std::string(Text.substr(First, Last - First));
}

std::string LowerCaseAscii(std::string_view Text) {
    std::string Result(Text);
    std::transform(Result.begin(), Result.end(), Result.begin(), LowerAscii);
    return Result;
}

std::string UpperCaseAscii(std::string_view Text) {
    std::string Result(Text);
    std::transform(Result.begin(), Result.end(), Result.begin(), UpperAscii);
    return Result;
}

std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> Lines;
    size_t Start = 0;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\r' && Text[I] != '\n') continue;
        Lines.emplace_back(Text.substr(Start, I - Start));
        if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        Start = I + 1;
    }
    if (Start < Text.size()) Lines.emplace_back(Text.substr(Start));
    return Lines;
}

void TqnStrings::CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EqnListError(Format("List index out of bounds (%d)", Index));
}

const std::string& TqnStrings::Strings(int Index) const {
    CheckIndex(Index);
    return FLines[static_cast<size_t>(Index)].Text;
}

void TqnStrings::SetStrings(int Index, const std::string& Value) {
    CheckIndex(Index);
    NotifyChanging();
    FLines[static_cast<size_t>(Index)].Text = Value;
    NotifyChanged();
}

void* TqnStrings::Objects(int Index) const {
    CheckIndex(Index);
    return FLines[static_cast<size_t>(Index)].Object;
}

void TqnStrings::SetObjects(int Index, void* Value) {
    CheckIndex(Index);
    NotifyChanging();
    FLines[static_cast<size_t>(Index)].Object = Value;
    NotifyChanged();
}

int TqnStrings::AddObject(const std::string& Line, void* Object) {
    Insert(Count(), Line, Object);
    return Count() - 1;
}

void TqnStrings::Insert(int Index, const std::string& Line, void* Object) {
    if (Index < 0 || Index > Count())
        throw EqnListError(Format("List index out of bounds (%d)", Index));
    NotifyChanging();
    FLines.insert(FLines.begin() + Index, {Line, Object});
    NotifyChanged();
}

void TqnStrings::Delete(int Index) {
    CheckIndex(Index);
    NotifyChanging();
    FLines.erase(FLines.begin() + Index);
    NotifyChanged();
}

void TqnStrings::Clear() {
    if (FLines.empty()) return;
    NotifyChanging();
    FLines.clear();
    NotifyChanged();
}

void TqnStrings::AddStrings(const TqnStrings& Other) {
    BeginUpdate();
    for (const auto& L : Other.FLines) AddObject(L.Text, L.Object);
    EndUpdate();
}

bool TqnStrings::SameText(std::string_view A, std::string_view B) const {
    return FCaseSensitive ? A == B : SameTextAscii(A, B);
}

int TqnStrings::IndexOf(std::string_view Line) const {
    for (int I = 0; I < Count(); ++I)
        if (SameText(FLines[static_cast<size_t>(I)].Text, Line)) return I;
    return -1;
}

int TqnStrings::IndexOfObject(const void* Object) const {
    for (int I = 0; I < Count(); ++I)
        if (FLines[static_cast<size_t>(I)].Object == Object) return I;
    return -1;
}

std::string TqnStrings::Join(std::string_view Delimiter) const {
    std::string Result;
    for (size_t I = 0; I < FLines.size(); ++I) {
        if (I > 0) Result += Delimiter;
        Result += FLines[I].Text;
    }
    return Result;
}

std::string TqnStrings::Text() const {
    std::string Result;
    for (const auto& L : FLines) Result += L.Text + "\r\n";
    return Result;
}

void TqnStrings::SetText(std::string_view Value) {
    BeginUpdate();
    FLines.clear();
    for (auto& L : SplitLines(Value)) FLines.push_back({std::move(L), nullptr});
    EndUpdate();
}

std::string TqnStrings::Names(int Index) const {
    const std::string& L = Strings(Index);
    auto Eq = L.find('=');
    return Eq == std::string::npos ? std::string() : L.substr(0, Eq);
}

int TqnStrings::IndexOfName(std::string_view Name) const {
    for (int I = 0; I < Count(); ++I) {
        const std::string& L = FLines[static_cast<size_t>(I)].Text;
        auto Eq = L.find('=');
        if (Eq != std::string::npos && SameText(std::string_view(L).substr(0, Eq), Name)) return I;
    }
    return -1;
}

std::string TqnStrings::Values(std::string_view Name) const {
    int I = IndexOfName(Name);
    if (I < 0) return {};
    const std::string& L = FLines[static_cast<size_t>(I)].Text;
    return L.substr(L.find('=') + 1);
}

void TqnStrings::BeginUpdate() {
    if (FUpdateCount++ == 0) Changing();
}

void TqnStrings::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TqnStrings::Assign(const TqnPersistent* Source) {
    auto Other = dynamic_cast<const TqnStrings*>(Source);
    if (!Other) {
        TqnPersistent::Assign(Source);
        return;
    }
    BeginUpdate();
    FLines = Other->FLines;
    EndUpdate();
}

} // namespace qn
