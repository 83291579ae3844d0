// Start-up and modules: names, the module table, reloads and dummy modules.
#include <string>

#include "testing.h"

namespace {

// Needs nothing beyond PyTest; the separate class gives these tests their own suite name.
class Modules : public PyTest {};

// How often the code of reload_counter has run. The count sits on sys, outside the module, so
// running the module again does not reset it. The expression names sys directly, so a test must
// run "import sys" through py_exec before calling this.
long reload_runs()
{
    return PyLong_AsLong(py_eval("sys.qk_reload_runs")) ;
}

TEST_F(Modules, TheLibraryReportsTheVersionOfTheHeader)
{
    EXPECT_STREQ(QK_Version(), QKEMBED_VERSION);
    // Rebuilds "major.minor.patch" from the three numbers, so the header's numbers and its version
    // text cannot drift apart.
    std::string parts = std::to_string(QKEMBED_VERSION_MAJOR) + "." + std::to_string(QKEMBED_VERSION_MINOR) +
                        "." + std::to_string(QKEMBED_VERSION_PATCH);
    EXPECT_EQ(parts, QKEMBED_VERSION);
}

TEST_F(Modules, InitGivesTheNameOrMainWithoutCopying)
{
    const char *name = "somename";
    // EXPECT_EQ on two char pointers compares addresses, which is what proves that the name is
    // handed back and not copied. The next check uses STREQ because there only the text matters.
    EXPECT_EQ(QK_Init(name), name);
    EXPECT_STREQ(QK_Init(nullptr), "__main__");
    EXPECT_TRUE(Py_IsInitialized());
}

TEST_F(Modules, EmptyNameAndMainNameGiveTheMainModuleEvenWhileReloading)
{
    // PyImport_AddModule returns a borrowed reference, so nothing is released at the end.
    PyObject *main_module = PyImport_AddModule("__main__");
    Py_ssize_t before = Py_REFCNT(main_module);
    // The first pass runs with QK_RELOAD at 0, the second at 1; both must give the same object.
    for (int reload = 0; reload < 2; reload++) {
        QK_RELOAD = reload;
        EXPECT_EQ(QK_Load_Module(nullptr), main_module);
        EXPECT_EQ(QK_Load_Module("__main__"), main_module);
    }
    EXPECT_EQ(Py_REFCNT(main_module), before) << "a load hands out a borrowed reference";
}

TEST_F(Modules, EmptyTextIsANameLikeAnyOtherAndTheImportRejectsIt)
{
    // Unlike a null name, "" does not stand for the main module.
    EXPECT_EQ(QK_Load_Module(""), nullptr);
    EXPECT_NE(take_error(), "");
}

TEST_F(Modules, ModuleCodeRunsOnceWithoutReloadAndAtEveryLoadWithIt)
{
    PyObject *module = QK_Load_Module("reload_counter");
    ASSERT_NE(module, nullptr);
    // Makes sys visible to the expression in reload_runs().
    py_exec("import sys");
    EXPECT_EQ(reload_runs(), 1);
    Py_ssize_t before = Py_REFCNT(module);
    EXPECT_EQ(QK_Load_Module("reload_counter"), module);
    EXPECT_EQ(reload_runs(), 1);
    EXPECT_EQ(Py_REFCNT(module), before);

    QK_RELOAD = 1;
    // A reload runs the code again inside the existing module object, so the pointer stays the
    // same while the count goes from 1 to 2.
    EXPECT_EQ(QK_Load_Module("reload_counter"), module);
    EXPECT_EQ(reload_runs(), 2);

    // Every entry point that loads a module by name reloads it once per call.
    char *text = nullptr;
    EXPECT_EQ(QK_Get_Global("reload_counter", "VALUE", "s", &text), 0);
    free(text);
    EXPECT_EQ(reload_runs(), 3);
    EXPECT_EQ(QK_Set_Global("reload_counter", "VALUE", "s", "from host"), 0);
    EXPECT_EQ(reload_runs(), 4);
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "X = 1", "reload_counter", "", nullptr), 0);
    EXPECT_EQ(reload_runs(), 5);
    // Compiling names no module, so it does not reload; the count moves when the code object is
    // run.
    PyObject *code = QK_Compile_Codestr(QK_EXPRESSION, "RUNS");
    long runs = 0;
    EXPECT_EQ(QK_Run_Bytecode(code, "reload_counter", "l", &runs), 0);
    // The module is reloaded before the expression is evaluated, so RUNS already shows run 6 and
    // not 5.
    EXPECT_EQ(runs, 6);
    Py_DECREF(code);
    EXPECT_EQ(QK_Run_Function("reload_counter", "ident", "", nullptr, "(i)", 1), 0);
    EXPECT_EQ(reload_runs(), 7);
}

TEST_F(Modules, ReloadOverwritesWhatTheHostStoredButDummiesKeepTheirGlobals)
{
    ASSERT_EQ(QK_Set_Global("reload_counter", "VALUE", "s", "from host"), 0);
    QK_RELOAD = 1;
    char *text = nullptr;
    // The read reloads the module first, and its source assigns VALUE again, so "from host" is
    // gone by the time the value is fetched.
    ASSERT_EQ(QK_Get_Global("reload_counter", "VALUE", "s", &text), 0);
    EXPECT_STREQ(text, "from source");
    free(text);

    ASSERT_EQ(QK_Make_Dummy_Module("scratch"), 0);
    // QK_RELOAD is still 1 here, yet the value survives both this store and the read that follows.
    ASSERT_EQ(QK_Set_Global("scratch", "VALUE", "s", "kept"), 0);
    ASSERT_EQ(QK_Get_Global("scratch", "VALUE", "s", &text), 0);
    EXPECT_STREQ(text, "kept");
    free(text);
}

TEST_F(Modules, SetGlobalLoadsTheModuleBeforeBuildingTheValue)
{
    QK_Load_Module("reload_counter");
    py_exec("import sys");
    QK_RELOAD = 1;
    // "(" does not build; the load (and so the reload) has happened already.
    EXPECT_EQ(QK_Set_Global("reload_counter", "VALUE", "("), -1);
    EXPECT_EQ(take_error(), "SystemError");
    // One run for the first load and one for the failed store. A count of 1 would mean that the
    // value was built before the load.
    EXPECT_EQ(reload_runs(), 2);
}

TEST_F(Modules, AModuleThatDeclaresDummyIsNeverReloaded)
{
    ASSERT_NE(QK_Load_Module("declares_dummy"), nullptr);
    QK_RELOAD = 1;
    ASSERT_NE(QK_Load_Module("declares_dummy"), nullptr);
    // The count is kept on sys and stays at 1 although the second load was made with QK_RELOAD
    // set.
    EXPECT_EQ(py_str("__import__('sys').qk_declares_dummy_runs"), "1");
}

TEST_F(Modules, MakingADummyOfAnImportedModuleStopsItsReloads)
{
    PyObject *module = QK_Load_Module("reload_counter");
    // The module is already in the table; it is marked as a dummy in place, and the load below
    // must return the same object.
    ASSERT_EQ(QK_Make_Dummy_Module("reload_counter"), 0);
    QK_RELOAD = 1;
    EXPECT_EQ(QK_Load_Module("reload_counter"), module);
    py_exec("import sys");
    EXPECT_EQ(reload_runs(), 1);
}

TEST_F(Modules, DummyModulesAreMadeOnceAndKeepTheirVariables)
{
    ASSERT_EQ(QK_Make_Dummy_Module("space"), 0);
    ASSERT_EQ(QK_Set_Global("space", "kept", "i", 42), 0);
    // Making the same dummy again must neither replace nor empty it, or the 42 stored above would
    // be lost.
    ASSERT_EQ(QK_Make_Dummy_Module("space"), 0);
    int value = 0;
    ASSERT_EQ(QK_Get_Global("space", "kept", "i", &value), 0);
    EXPECT_EQ(value, 42);
    // Code run in it finds the built-in names.
    ASSERT_EQ(QK_Run_Codestr(QK_EXPRESSION, "len('abc')", "space", "i", &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(py_str("'__dummy__' in __import__('sys').modules['space'].__dict__"), "True");
}

TEST_F(Modules, DummyModuleNeedsAName)
{
    EXPECT_EQ(QK_Make_Dummy_Module(nullptr), -1);
    EXPECT_EQ(take_error(), "SystemError");
}

TEST_F(Modules, ATableEntryThatIsNoModuleGoesToTheImport)
{
    // sys.modules may hold any object, so a name found there is not necessarily a module with a
    // namespace to run code in.
    py_exec("import sys\nsys.modules['not_a_module'] = 42\n");
    PyObject *entry = QK_Load_Module("not_a_module");
    // The import hands back what the table holds; running code in it fails.
    EXPECT_EQ(entry, py_eval("sys.modules['not_a_module']"));
    Py_XDECREF(entry);
    EXPECT_EQ(QK_Run_Codestr(QK_STATEMENT, "x = 1", "not_a_module", "", nullptr), -1);
    EXPECT_EQ(take_error(), "SystemError");
}

TEST_F(Modules, FailedLoadsLeaveTheirErrorPending)
{
    EXPECT_EQ(QK_Load_Module("no_such_module_anywhere"), nullptr);
    // Python 3 raises the subclass ModuleNotFoundError, Python 2 plain ImportError; take_error()
    // gives the exact type name, so the two must be told apart.
    EXPECT_EQ(take_error(), QK_PY3 ? "ModuleNotFoundError" : "ImportError");
    EXPECT_EQ(QK_Load_Module("raises_on_import"), nullptr);
    EXPECT_EQ(take_error(), "RuntimeError");
}

TEST_F(Modules, AFailedReloadLeavesTheModuleInTheTable)
{
    // Writes a module whose source can be changed between loads. put() stays defined in the main
    // module and is called again below.
    py_exec("import os, sys, tempfile\n"
            "where = tempfile.mkdtemp()\n"
            "sys.path.insert(0, where)\n"
            "def put(text):\n"
            "    with open(os.path.join(where, 'flaky.py'), 'w') as f:\n"
            "        f.write(text)\n"
            "put('X = 1\\n')\n");
    ASSERT_NE(QK_Load_Module("flaky"), nullptr);
    // X is assigned before the raise, so X == 2 later proves that the new source did run. The new
    // text is also longer: Python 3 checks cached bytecode by modification time and size, so a
    // rewrite within the same second is still noticed.
    py_exec("put('X = 2\\nraise ValueError(\"broken\")\\n')");
    QK_RELOAD = 1;
    EXPECT_EQ(QK_Load_Module("flaky"), nullptr);
    EXPECT_EQ(take_error(), "ValueError");
    // The module is still in the table with the half-finished state of the failed reload, not
    // rolled back to X == 1.
    EXPECT_EQ(py_str("sys.modules['flaky'].X"), "2");
    py_exec("import shutil\nshutil.rmtree(where)");
}

TEST_F(Modules, LoadAttributeHandsOutANewReferenceAndKeepsTheModule)
{
    PyObject *attr = QK_Load_Attribute("calls", "add");
    ASSERT_NE(attr, nullptr);
    PyObject *same = py_eval("__import__('calls').add");
    // Counts both references the test owns, attr and same. Releasing attr must lower it by exactly
    // one, which shows that the load handed out a reference of its own.
    Py_ssize_t held = Py_REFCNT(same);
    Py_DECREF(attr);
    EXPECT_EQ(Py_REFCNT(same), held - 1);
    Py_DECREF(same);

    EXPECT_EQ(QK_Load_Attribute("calls", "no_such_attribute"), nullptr);
    EXPECT_EQ(take_error(), "AttributeError");
    // A failed attribute lookup must not take the module out of the table.
    EXPECT_EQ(py_str("'calls' in __import__('sys').modules"), "True");
    EXPECT_EQ(QK_Load_Attribute("calls", nullptr), nullptr);
    EXPECT_EQ(take_error(), "SystemError");
}

} // namespace
