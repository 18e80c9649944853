// The clinic parser with the Korean clinic vocabulary of tests/data (환자 is
// the "Patient" object), and with the English one where the cases say so.
#include <gtest/gtest.h>

#include "support/parse_fixture.h"

namespace kova {
namespace {

using test::LoadJson;
using test::RunParser;

using test::Row;

// Runs ParseClinicCommand over tables of spoken text and expected JSON, first with the Korean
// vocabulary, then with an English one whose first command is renamed, then with altered system
// names for the patient object. The name is the word just before the patient word: "가 나다 환자"
// yields "나다", and "환자 가나다" yields an empty name.
TEST(ClinicParser, PatientNamesAndOrdinals) {
    test::ParserInput input;
    input.Use(LoadJson("tessaro_vocab_ko.json"), "ko");
    const Row rows[] = {
        {"가나다 환자 차트", R"({"obj_1":"Patient","name_1":"가나다","obj_2":"Chart"})"},
        {"가 나다 환자", R"({"obj_1":"Patient","name_1":"나다"})"},
        {"환자 가나다", R"({"obj_1":"Patient","name_1":""})"},
        {"두번째 환자 가나다", R"({"obj_1":"Patient","name_1":"2번째","num_1":"2"})"},
        {"가나다환자", R"({"obj_1":"Patient","name_1":"가나다"})"},
        {"가  환자", R"({"obj_1":"Patient","name_1":""})"},
        {"가나다 환자. 라마 환자", R"({"obj_1":"Patient","name_1":"가나다","obj_2":"Patient","name_2":"라마"})"},
        {"다섯번째 영상", R"({"obj_1":"Image","num_1":"5"})"},
        {"다섯 번째 영상", R"({"obj_1":"Image"})"},
        {"3번째", R"({"num_1":"3"})"},
        {"세번째", R"({"num_1":"3"})"},
        {"안녕 비서 열어 위", R"({"call":"Call","cmd_1":"Open","adv_1":"Up"})"},
        {"촬영 영상 2", R"({"cmd_1":"Capture","obj_1":"Image","num_1":"2"})"},
    };
    test::ExpectCommands(ParseClinicCommand, input, rows);
}

// Dictation is an ordinary command here: "Enter the following chart 3" yields no text member, and
// its object and number are still matched. The name comes out in upper case, and a command word
// can serve as one, as "OPEN" does in "open patient".
TEST(ClinicParser, NoDictationNoFixUpNamesFromTheWholePhrase) {
    Json vocabulary = LoadJson("vocab_en.json");
    vocabulary["SysCmd"][0] = "AcquisitionReady";
    test::ParserInput input;
    input.Use(vocabulary, "en");
    const Row rows[] = {
        {"open patient", R"({"cmd_1":"AcquisitionReady","obj_1":"Patient","name_1":"OPEN"})"},
        {"Enter the following chart 3", R"({"cmd_1":"Dictation","obj_1":"Chart","num_1":"3"})"},
        {"john smith patient", R"({"obj_1":"Patient","name_1":"SMITH"})"},
    };
    test::ExpectCommands(ParseClinicCommand, input, rows);
}

TEST(ClinicParser, OnlyTheExactSystemNamePatientYieldsANameMember) {
    // These differ from "Patient" only in case or a trailing space, so the comparison has to be
    // exact.
    for (const char* system : {"patient", "Patient ", "PATIENT"}) {
        SCOPED_TRACE(system);
        Json vocabulary = LoadJson("tessaro_vocab_ko.json");
        vocabulary["SysObj"][0] = system;
        test::ParserInput input;
        input.Use(vocabulary, "ko");
        // The object itself is still matched and written under its altered system name; only
        // name_1 is absent.
        EXPECT_EQ(RunParser(ParseClinicCommand, input, "가나다 환자").command,
                  std::string(R"({"obj_1":")") + system + "\"}");
    }
}

}  // namespace
}  // namespace kova
