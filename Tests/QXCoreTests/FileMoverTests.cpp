/*
 * Drives FileMover through moves, trashing, undo and recovery on files under the fixture's root,
 * then compares the returned entry, the disk and the journal. A mover works on the fixture's own
 * journal and fault-injecting file system, so a test can change either one after building the
 * mover and the next call feels it. Races and failures are staged through these two: faulty makes
 * a chosen call fail or runs code just before a rename, and journal->saved runs code once an entry
 * has been written. A hook on journal->saved stays in place for later saves, so tests that go on
 * to another stage clear or replace it.
 */
#include "MoverTestSupport.h"

#include "QXCore/FilePath.h"

using namespace qx;
using namespace qxtest;
using Status_ = JournalEntry::Status;
using Call = FaultyFileSystem::Call;

namespace {

class FileMoverTest : public MoverFixture {
protected:
    // The base set-up goes first, so that the fixture is ready before the journal's path is built
    // on its root.
    void SetUp() override {
        MoverFixture::SetUp();
        journal = std::make_unique<FileJournal>((root / "journal.jsonl").string());
    }
    // The mover refers to the fixture's journal and faulty and does not own them, so it must not
    // outlive the test. An empty roots list sets no limit on folders, though protected places are
    // still refused.
    FileMover mover(std::vector<fs::path> roots = {}, double window = 3) {
        return FileMover(*journal, window, roots, faulty);
    }
    static std::string messageOf(const Error& e) { return e.message; }

    std::unique_ptr<FileJournal> journal;
    FaultyFileSystem faulty;
    const Uuid batch = Uuid::random();
};

TEST_F(FileMoverTest, MoveRenamesIntoANewFolderAndJournalsIt) {
    fs::path file = makeFile(root / "in/scan0001.pdf", "bolletta");
    // A rename on one disk keeps the inode, so the number taken here must equal the one in the
    // finished entry. Undo and recovery later use it to tell the file from another one at the same
    // path.
    const auto before = FileMover::fileNumber(file);
    FileMover m = mover();
    std::vector<Status_> seen;
    // Records the status at each save. The entry is written as planned before the disk changes and
    // as done afterwards, under one id, which is why two saves leave a single entry in the
    // journal.
    journal->saved = [&](const JournalEntry& e) { seen.push_back(e.status); };
    auto entry =
        m.move(file, root / "out/Documenti/Bollette/2024", "2024-03_enel_bolletta.pdf", batch, "Proposta accettata");
    ASSERT_TRUE(entry) << entry.error().message;
    const fs::path target = root / "out/Documenti/Bollette/2024/2024-03_enel_bolletta.pdf";
    EXPECT_EQ(entry->status, Status_::done);
    EXPECT_EQ(entry->fromPath, file.string());
    EXPECT_EQ(entry->toPath, target.string());
    EXPECT_EQ(entry->fileNumber, before);
    EXPECT_EQ(entry->reason, "Proposta accettata");
    EXPECT_EQ(read(target), "bolletta");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(seen, (std::vector<Status_>{Status_::planned, Status_::done}));
    EXPECT_EQ(journal->all().size(), 1u);
}

TEST_F(FileMoverTest, SameNameAndPlaceIsUnchangedAndWritesNothing) {
    fs::path file = makeFile(root / "a/report.pdf", "x");
    FileMover m = mover();
    // The "/./" checks that folders are compared in normalised form. Compared as plain text, the
    // folder would look like a different one and the file's own name would count as taken.
    auto r = m.move(file, root / "a/./", "report.pdf", batch, "r");
    ASSERT_FALSE(r);
    EXPECT_TRUE(FileMover::isError(r.error(), FileMover::MoveError::unchanged));
    EXPECT_EQ(r.error().message, "Nome e posizione sono già quelli giusti.");
    EXPECT_TRUE(journal->all().empty());
}

TEST_F(FileMoverTest, TakenNamesGetSuffixes) {
    makeFile(root / "dest/report.pdf", "other");
    FileMover m = mover();
    // report.pdf is taken, so this file becomes report-v2.pdf; the next one finds both names in
    // use and becomes report-v3.pdf. The number goes before the extension.
    auto first = m.move(makeFile(root / "a/1.pdf", "1"), root / "dest", "report.pdf", batch, "r");
    auto second = m.move(makeFile(root / "a/2.pdf", "2"), root / "dest", "report.pdf", batch, "r");
    // A name without an extension gets its suffix at the end, giving README-v2.
    makeFile(root / "dest/README", "other");
    auto bare = m.move(makeFile(root / "a/3", "3"), root / "dest", "README", batch, "r");
    ASSERT_TRUE(first && second && bare);
    EXPECT_EQ(fs::path(first->toPath).filename(), "report-v2.pdf");
    EXPECT_EQ(fs::path(second->toPath).filename(), "report-v3.pdf");
    EXPECT_EQ(fs::path(bare->toPath).filename(), "README-v2");
    EXPECT_EQ(read(root / "dest/report.pdf"), "other");
}

TEST_F(FileMoverTest, StabilityWindow) {
    // The window is 3 seconds, and the last argument of makeFile is the file's age: 1 is too fresh
    // and 4 is old enough.
    FileMover m = mover({}, 3);
    auto fresh = m.move(makeFile(root / "a/fresh.pdf", "x", 1), root / "b", "x.pdf", batch, "r");
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().message, "Il file è ancora in arrivo: " + (root / "a/fresh.pdf").string());
    // A modification time one hour ahead gives a negative age, which counts as still arriving and
    // not as settled.
    auto future = m.move(makeFile(root / "a/future.pdf", "x", -3600), root / "b", "y.pdf", batch, "r");
    EXPECT_TRUE(!future && FileMover::isError(future.error(), FileMover::MoveError::incomplete));
    EXPECT_TRUE(m.move(makeFile(root / "a/old.pdf", "x", 4), root / "b", "z.pdf", batch, "r"));
    // The two refused files left no entry, because the stability check comes before the planned
    // entry is saved.
    EXPECT_EQ(journal->all().size(), 1u);
}

TEST_F(FileMoverTest, AllowedRootsCompareWholeComponentsExactly) {
    const fs::path prova = root / "Prova";
    fs::create_directories(prova);
    FileMover m = mover({prova});
    struct Case {
        fs::path file;
        fs::path folder;
        bool allowed;
        // The path that the message must name, in normalised form: the source when that is outside
        // the roots, otherwise the destination folder.
        fs::path refused;
    };
    // Prova2 begins with the same letters as Prova, and prova differs in case; a prefix or
    // case-blind comparison would let them in. In the last case the ".." is resolved first, so
    // Prova/../elsewhere is judged as elsewhere beside the root.
    const Case cases[] = {
        {prova / "in/a.pdf", prova / "out", true, {}},
        {root / "Prova2/a.pdf", prova / "out", false, root / "Prova2/a.pdf"},
        {root / "prova/a.pdf", prova / "out", false, root / "prova/a.pdf"},
        {prova / "in/b.pdf", root / "Prova2", false, root / "Prova2"},
        {prova / "in/c.pdf", prova / ".." / "elsewhere", false, root / "elsewhere"},
    };
    for (const auto& c : cases) {
        fs::path file = makeFile(c.file, "x");
        auto r = m.move(file, c.folder, "moved-" + c.file.filename().string(), batch, "r");
        EXPECT_EQ(bool(r), c.allowed) << c.file;
        if (!c.allowed) {
            EXPECT_EQ(r.error().message, "Fuori dalle cartelle in cui l'app può ordinare: " + c.refused.string());
            EXPECT_TRUE(fs::exists(file));
        }
    }
    // A link inside the root that leads out of it does not widen the root.
    fs::create_directories(root / "outside");
    // The path through door begins with the allowed root as text, so the refusal depends on
    // resolving the link before comparing.
    fs::create_directory_symlink(root / "outside", prova / "door");
    auto through = m.move(makeFile(prova / "in/d.pdf", "x"), prova / "door", "d.pdf", batch, "r");
    EXPECT_TRUE(!through && FileMover::isError(through.error(), FileMover::MoveError::outsideAllowedFolders));
    EXPECT_EQ(journal->all().size(), 1u);

    FileMover anywhere = mover({});
    EXPECT_TRUE(anywhere.move(makeFile(root / "x/e.pdf", "x"), root / "y", "e.pdf", batch, "r"));
}

TEST_F(FileMoverTest, RefusalsTouchNothing) {
    FileMover m = mover();
    fs::path gitFile = makeFile(root / "repo/.git/config.txt", "x");
    fs::path partial = makeFile(root / "dl/film.part", "x");
    fs::path hidden = makeFile(root / "dl/.secret", "x");
    fs::path plain = makeFile(root / "dl/plain.pdf", "x");
    struct Case {
        fs::path file;
        fs::path folder;
        std::string name;
        FileMover::MoveError code;
    };
    // Source and destination folder are both tested for protected places, and hidden or
    // partial-download names count as incomplete. The path with a NUL is built with its length, 8,
    // because a plain C string would end at "/tmp/a". The file plain serves several cases, which
    // works because each refusal leaves it where it was.
    const Case cases[] = {
        {root / "dl/missing.pdf", root / "out", "a.pdf", FileMover::MoveError::missing},
        {gitFile, root / "out", "a.pdf", FileMover::MoveError::protectedPlace},
        {plain, root / "repo/.git", "a.pdf", FileMover::MoveError::protectedPlace},
        {plain, "/usr/share", "a.pdf", FileMover::MoveError::protectedPlace},
        {partial, root / "out", "a.pdf", FileMover::MoveError::incomplete},
        {hidden, root / "out", "a.pdf", FileMover::MoveError::incomplete},
        {plain, root / "out", "bad\xFFname.pdf", FileMover::MoveError::invalidName},
        {plain, std::string("/tmp/a\0b", 8), "a.pdf", FileMover::MoveError::invalidName},
    };
    for (const auto& c : cases) {
        auto r = m.move(c.file, c.folder, c.name, batch, "r");
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().code, static_cast<int>(c.code)) << c.file << ": " << r.error().message;
        // The message may quote the rejected name or path, so the invalid byte must not pass into
        // it.
        EXPECT_TRUE(text::isValidUtf8(r.error().message));
    }
    EXPECT_TRUE(journal->all().empty());
    // The out folder is missing because these checks run before folders are created.
    EXPECT_FALSE(fs::exists(root / "out"));
    for (const fs::path& p : {gitFile, partial, hidden, plain}) EXPECT_TRUE(fs::exists(p));
}

TEST_F(FileMoverTest, SourceNamedWithInvalidUtf8IsRefusedNotRenamedLossily) {
    // The byte E9 opens a three-byte sequence in UTF-8 but a full stop follows it, so the name is
    // not valid text. Recorded with the byte replaced, the path would no longer name the real file
    // and an undo could not find it.
    fs::path odd = root / "in" / "fattura\xE9.pdf";
    makeFile(odd, "x");
    FileMover m = mover();
    auto r = m.move(odd, root / "out", "fattura.pdf", batch, "r");
    ASSERT_FALSE(r);
    EXPECT_TRUE(FileMover::isError(r.error(), FileMover::MoveError::invalidName));
    EXPECT_TRUE(text::isValidUtf8(r.error().message));
    EXPECT_TRUE(fs::exists(odd));
}

TEST_F(FileMoverTest, WantedNamesNeverLeaveTheFolder) {
    FileMover m = mover();
    const fs::path dest = root / "dest";
    const std::string longName = std::string(300, 'n') + ".pdf";
    struct Case {
        std::string wanted;
        std::string placed;
    };
    // Slashes and control characters become hyphens and leading dots are dropped: "../../evil.pdf"
    // turns into "..-..-evil.pdf" and then "-..-evil.pdf". A name of dots alone has nothing left
    // and becomes "file". The long name keeps its extension and is cut to 236 + 4 = 240 bytes,
    // under the 255 that a Linux file name may have.
    const Case cases[] = {
        {"../../evil.pdf", "-..-evil.pdf"},
        {"/etc/passwd", "-etc-passwd"},
        {"..", "file"},
        {std::string("a\0b.pdf", 7), "a-b.pdf"},
        {"riga\nnuova.pdf", "riga-nuova.pdf"},
        {longName, std::string(236, 'n') + ".pdf"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The sources have no extension, so the extensions in the placed names come from the
        // wanted names.
        fs::path file = makeFile(root / "src" / ("f" + std::to_string(i++)), "x");
        auto r = m.move(file, dest, c.wanted, batch, "r");
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->toPath, (dest / c.placed).string());
        EXPECT_TRUE(fs::exists(dest / c.placed));
    }
}

TEST_F(FileMoverTest, DestinationFolderThatIsAFile) {
    fs::path file = makeFile(root / "a/x.pdf", "x");
    makeFile(root / "occupied", "not a folder");
    FileMover m = mover();
    auto r = m.move(file, root / "occupied/sub", "x.pdf", batch, "r");
    ASSERT_FALSE(r);
    // The message names the component that is in the way and not the deeper folder that was asked
    // for.
    EXPECT_EQ(r.error().message, "Non è una cartella: " + (root / "occupied").string());
    EXPECT_TRUE(fs::exists(file));
    // This obstacle shows up while folders are being made, after the planned entry was saved, so
    // unlike an early refusal it leaves one entry, marked failed.
    ASSERT_EQ(journal->all().size(), 1u);
    EXPECT_EQ(journal->all()[0].status, Status_::failed);
}

TEST_F(FileMoverTest, FolderNameOverTheSystemLimit) {
    fs::path file = makeFile(root / "a/x.pdf", "x");
    FileMover m = mover();
    // 300 bytes exceed the system's limit of 255 for one name. Folder names are not shortened the
    // way wanted file names are, so the move fails and the message gives the path as requested.
    const fs::path tooLong = root / std::string(300, 'f');
    auto r = m.move(file, tooLong, "x.pdf", batch, "r");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Nome troppo lungo: " + tooLong.string());
    EXPECT_EQ(read(file), "x");
}

TEST_F(FileMoverTest, FullOrReadOnlyDisks) {
    FileMover m = mover();
    struct Case {
        Call call;
        int error;
        std::string message;
        bool acrossDisks;
    };
    // The faults hit different stages: making the folder, renaming, and copying. The copy is
    // reached only when the rename is refused as crossing disks, hence the flag in that case.
    const Case cases[] = {
        {Call::rename, ENOSPC, "Spazio esaurito sul disco: ", false},
        {Call::makeDirectory, EROFS, "Il disco è di sola lettura: ", false},
        {Call::copyFile, ENOSPC, "Spazio esaurito sul disco: ", true},
        {Call::rename, EACCES, "Permesso negato: ", false},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Assigning in place drops the previous case's faults while the mover's reference to
        // faulty stays valid.
        faulty = FaultyFileSystem();
        faulty.acrossDisks = c.acrossDisks;
        faulty.fail(c.call, c.error);
        fs::path file = makeFile(root / "src" / ("f" + std::to_string(i) + ".pdf"), "contenuto");
        // Two folders made for this move inside one that was there: a failure removes only those two.
        fs::create_directories(root / "kept");
        const fs::path made = root / "kept" / ("dest" + std::to_string(i));
        auto r = m.move(file, made / "deeper", "x.pdf", batch, "r");
        ++i;
        ASSERT_FALSE(r);
        EXPECT_FALSE(fs::exists(made)) << "folders made for a failed move stay behind";
        EXPECT_TRUE(fs::is_directory(root / "kept"));
        // The message begins with the reason and goes on with a path, so the comparison covers the
        // beginning alone.
        EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
        EXPECT_EQ(read(file), "contenuto");
        EXPECT_EQ(journal->all().back().status, Status_::failed);
        // Names starting with ".qx-" belong to work in progress; a failed move must not leave one
        // anywhere under the root.
        for (auto& item : fs::recursive_directory_iterator(root))
            EXPECT_EQ(item.path().filename().string().rfind(".qx-", 0), std::string::npos) << item.path();
    }
}

TEST_F(FileMoverTest, DestinationAppearingBeforeTheMoveIsNeverReplaced) {
    fs::path file = makeFile(root / "a/mine.pdf", "mine");
    FileMover m = mover();
    // The intruder takes the name after it was found free, so the rename itself must refuse to
    // replace a file. The mover then tries the next suffix. The hook has to act on the first
    // attempt and not on the retry, or report-v2.pdf would be occupied as well.
    faulty.beforeRename = [&](const std::string&, const std::string& to) { makeFile(to, "intruder"); };
    auto r = m.move(file, root / "dest", "report.pdf", batch, "r");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read(root / "dest/report.pdf"), "intruder");
    EXPECT_EQ(r->toPath, (root / "dest/report-v2.pdf").string());
    EXPECT_EQ(read(root / "dest/report-v2.pdf"), "mine");

    // When the retry collides too, the move fails clearly and both files are kept.
    fs::path other = makeFile(root / "a/other.pdf", "other");
    // The intruder makes the first attempt collide, and the injected EEXIST does the same to the
    // retry although no file has that name. The mover gives up after this second collision.
    faulty.beforeRename = [&](const std::string&, const std::string& to) {
        makeFile(to, "first intruder");
        faulty.fail(Call::rename, EEXIST);
    };
    auto twice = m.move(other, root / "dest", "late.pdf", batch, "r");
    ASSERT_FALSE(twice);
    EXPECT_TRUE(FileMover::isError(twice.error(), FileMover::MoveError::destinationExists));
    EXPECT_EQ(read(other), "other");
    EXPECT_EQ(read(root / "dest/late.pdf"), "first intruder");
}

TEST_F(FileMoverTest, AFolderSwappedForALinkAfterTheChecksNeverSendsTheFileOutside) {
    const fs::path prova = root / "Prova";
    fs::create_directories(root / "outside");
    FileMover m = mover({prova});
    // The destination folder, or a folder above it, becomes a link out of the root between
    // the checks and the rename (or the folder's creation).
    struct Case {
        const char* swapped;
        bool existsBefore;
    };
    // The first two folders exist beforehand and are swapped at the rename. Nuova does not exist
    // yet, so its swap happens right after the planned entry is saved, before the mover creates
    // the folder.
    const Case cases[] = {{"Bollette", true}, {"Archivio", true}, {"Nuova", false}};
    for (const auto& c : cases) {
        const fs::path file = makeFile(prova / "in" / (std::string(c.swapped) + ".pdf"), "mine");
        const fs::path folder = prova / c.swapped / "2024";
        if (c.existsBefore) fs::create_directories(folder);
        auto swap = [&, c] {
            fs::remove_all(prova / c.swapped);
            // The outside tree has the same 2024 subfolder, so a rename that followed the path
            // again would succeed and put the file there. Without it the move would fail for lack
            // of a folder and the test would prove nothing about links.
            fs::create_directories(root / "outside" / c.swapped / "2024");
            fs::create_directory_symlink(root / "outside" / c.swapped, prova / c.swapped);
        };
        if (c.existsBefore) {
            faulty.beforeRename = [&](const std::string&, const std::string&) { swap(); };
        } else {
            // The status test limits the swap to the planned save; the later save of the failed
            // entry must not trigger it again.
            journal->saved = [&](const JournalEntry& e) {
                if (e.status == Status_::planned) swap();
            };
        }
        auto r = m.move(file, folder, "moved.pdf", batch, "r");
        // Both hooks refer to this iteration's swap, so they are cleared before it goes out of
        // scope.
        journal->saved = nullptr;
        faulty.beforeRename = nullptr;
        ASSERT_FALSE(r) << c.swapped;
        EXPECT_TRUE(FileMover::isError(r.error(), FileMover::MoveError::outsideAllowedFolders)) << r.error().message;
        EXPECT_EQ(read(file), "mine") << c.swapped;
        EXPECT_FALSE(fs::exists(root / "outside" / c.swapped / "2024/moved.pdf")) << c.swapped;
    }
}

TEST_F(FileMoverTest, SourceReplacedBeforeTheMoveIsRefused) {
    fs::path file = makeFile(root / "a/doc.pdf", "old");
    FileMover m = mover();
    // Another file takes the name after the checks (the old one is kept aside, so its inode
    // cannot be handed to the newcomer).
    bool swapped = false;
    // The planned save falls between the checks on the source and the rename, which is the gap
    // this test needs. The flag keeps the exchange to one time, since a second one would move the
    // newcomer over doc.old.
    journal->saved = [&](const JournalEntry& e) {
        if (e.status == Status_::planned && !swapped) {
            swapped = true;
            fs::rename(file, root / "a/doc.old");
            makeFile(file, "new content");
        }
    };
    auto r = m.move(file, root / "dest", "doc.pdf", batch, "r");
    ASSERT_FALSE(r);
    // A source whose identity changed under the mover is reported with the same code as a file
    // still arriving. The newcomer stays untouched, because the checks were made on another file.
    EXPECT_TRUE(FileMover::isError(r.error(), FileMover::MoveError::incomplete));
    EXPECT_EQ(read(file), "new content");
    EXPECT_FALSE(fs::exists(root / "dest/doc.pdf"));
    EXPECT_EQ(journal->all().back().status, Status_::failed);

    // A source that vanished after the check.
    fs::path gone = makeFile(root / "a/gone.pdf", "x");
    // Replaces the earlier hook. Here the name is simply empty when the mover gets to it, which is
    // reported as missing and not as incomplete.
    journal->saved = [&](const JournalEntry& e) {
        if (e.status == Status_::planned) fs::remove(gone);
    };
    auto vanished = m.move(gone, root / "dest", "gone.pdf", batch, "r");
    ASSERT_FALSE(vanished);
    EXPECT_TRUE(FileMover::isError(vanished.error(), FileMover::MoveError::missing));
}

TEST_F(FileMoverTest, MoveAcrossDisksCopiesThenRemovesTheSource) {
    // 3 << 20 is 3 MiB of content, and the age of 100 seconds gives a modification time clearly
    // different from the moment of copying.
    fs::path file = makeFile(root / "a/photo.jpg", std::string(3 << 20, 'p'), 100);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto modified = fs::last_write_time(file);
    faulty.acrossDisks = true;
    FileMover m = mover();
    auto r = m.move(file, root / "other-disk/Foto", "photo.jpg", batch, "r");
    ASSERT_TRUE(r) << r.error().message;
    const fs::path target = root / "other-disk/Foto/photo.jpg";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read(target), std::string(3 << 20, 'p'));
    // A copy would get the current time and default permissions by itself, so both have to be
    // carried over from the source.
    EXPECT_EQ(fs::last_write_time(target), modified);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The copy is a new file with its own inode. The entry must hold that number and not the
    // source's, or undo would take the copy for another file.
    EXPECT_EQ(r->fileNumber, FileMover::fileNumber(target));
    // One item in the folder means that the copy left no temporary file beside the finished one.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "other-disk/Foto"), fs::directory_iterator()), 1);

    // When the source cannot be removed, the copy goes and the source stays.
    fs::path stuck = makeFile(root / "a/stuck.pdf", "stuck");
    // The path argument confines the fault to the source, so the mover can still delete its own
    // copy. Keeping both would leave the file in two places.
    faulty.fail(Call::removeFile, EACCES, "/a/stuck.pdf");
    auto r2 = m.move(stuck, root / "other-disk", "stuck.pdf", batch, "r");
    ASSERT_FALSE(r2);
    EXPECT_EQ(read(stuck), "stuck");
    EXPECT_FALSE(fs::exists(root / "other-disk/stuck.pdf"));

    // A folder is not copied across disks.
    fs::create_directories(root / "a/folder");
    // A folder just created would be refused by the 3-second window. Ageing it makes sure that the
    // refusal comes from crossing disks.
    setAge(root / "a/folder", 100);
    auto r3 = m.move(root / "a/folder", root / "other-disk", "folder", batch, "r");
    ASSERT_FALSE(r3);
    EXPECT_TRUE(fs::exists(root / "a/folder"));
}

TEST_F(FileMoverTest, JournalFailuresBeforeAndAfterTheMove) {
    fs::path file = makeFile(root / "a/x.pdf", "x");
    FileMover m = mover();
    // The planned entry cannot be written, so nothing may happen on disk: the file stays and not
    // even the destination folder is made.
    journal->failSaves = true;
    auto r = m.move(file, root / "dest", "x.pdf", batch, "r");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "journal non disponibile");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(root / "dest"));

    // The final save fails (the journal's disk filled up): the file has moved and the move says
    // so; the entry is marked done as soon as the journal takes writes again.
    journal->failSaves = false;
    // The hook runs once the planned entry is safely written and makes the next save fail, which
    // is the one that would record done.
    auto failAfterPlanning = [&](const JournalEntry& e) {
        if (e.status == Status_::planned) journal->failSaves = true;
    };
    journal->saved = failAfterPlanning;
    auto r2 = m.move(file, root / "dest", "x.pdf", batch, "r");
    ASSERT_TRUE(r2) << r2.error().message;
    EXPECT_EQ(r2->status, Status_::done);
    EXPECT_EQ(read(root / "dest/x.pdf"), "x");
    // The returned entry and the journal disagree here: the caller is told done, the journal still
    // says planned. The mover keeps the finished entry in memory and counts it as unsettled.
    EXPECT_EQ((*journal->entry(r2->id))->status, Status_::planned);
    EXPECT_EQ(m.unsettledCount(), 1u);
    journal->failSaves = false;
    journal->saved = nullptr;
    // A later operation writes the waiting entry as well as its own, so the count goes back to 0.
    ASSERT_TRUE(m.move(makeFile(root / "a/y.pdf", "y"), root / "dest", "y.pdf", batch, "r"));
    EXPECT_EQ((*journal->entry(r2->id))->status, Status_::done);
    EXPECT_EQ(m.unsettledCount(), 0u);

    // Without another operation, a retry settles it while the app runs.
    journal->saved = failAfterPlanning;
    auto r4 = m.move(makeFile(root / "a/w.pdf", "w"), root / "dest", "w.pdf", batch, "r");
    ASSERT_TRUE(r4);
    journal->saved = nullptr;
    // settleWaiting returns how many entries are still waiting, not how many it wrote: 1 while
    // saves fail, 0 once they work.
    EXPECT_EQ(m.settleWaiting(), 1u) << "the journal still refuses writes";
    EXPECT_EQ((*journal->entry(r4->id))->status, Status_::planned);
    journal->failSaves = false;
    EXPECT_EQ(m.settleWaiting(), 0u);
    EXPECT_EQ((*journal->entry(r4->id))->status, Status_::done);

    // When the app ends before the journal recovers, the next start settles the entry.
    journal->saved = failAfterPlanning;
    auto r3 = m.move(makeFile(root / "a/z.pdf", "z"), root / "dest", "z.pdf", batch, "r");
    ASSERT_TRUE(r3);
    journal->failSaves = false;
    journal->saved = nullptr;
    // A new mover has no memory of the waiting entry. Recovery finds it planned in the journal,
    // sees the file at its destination and marks it done, so the count is 1.
    FileMover restarted = mover();
    auto recovered = restarted.recover();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(*recovered, 1);
    EXPECT_EQ((*journal->entry(r3->id))->status, Status_::done);
}

TEST_F(FileMoverTest, TrashWritesTheFreedesktopTrashAndUndoRestores) {
    fs::path file = makeFile(root / "docs/Nota spese à.pdf", "spese");
    // The name is already used in the trash, so the new item and its info file must share the
    // suffixed name -v2 while the older item stays as it is.
    makeFile(trashFiles() / "Nota spese à.pdf", "older trash");
    FileMover m = mover();
    auto r = m.trash(file, batch, "Pulizia");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->action, JournalEntry::Action::trash);
    EXPECT_EQ(r->toPath, (trashFiles() / "Nota spese à-v2.pdf").string());
    EXPECT_EQ(read(r->toPath), "spese");
    EXPECT_FALSE(fs::exists(file));
    const std::string info = read(trashInfo() / "Nota spese à-v2.pdf.trashinfo");
    // The original path is written percent-encoded: the space becomes %20, the two UTF-8 bytes of
    // à become %C3%A0, and slashes stay. The root is standardised first because the mover records
    // the normalised path.
    const std::string encoded = fs::path(qx::filepath::standardized(root)).string() + "/docs/Nota%20spese%20%C3%A0.pdf";
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + encoded + "\nDeletionDate=", 0), 0u) << info;
    // 13 is the length of "DeletionDate=", so the rest of the text is the date and its newline, 19
    // + 1 characters.
    const std::string date = info.substr(info.find("DeletionDate=") + 13);
    EXPECT_EQ(date.size(), 20u);  // "YYYY-MM-DDThh:mm:ss\n"
    EXPECT_EQ(date[10], 'T');

    auto back = m.undo(r->id);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(read(file), "spese");
    // Undo takes the info file away together with the item; one left behind would describe
    // something no longer in the trash.
    EXPECT_FALSE(fs::exists(trashInfo() / "Nota spese à-v2.pdf.trashinfo"));
    EXPECT_EQ(read(trashFiles() / "Nota spese à.pdf"), "older trash");
    EXPECT_EQ(journal->entry(r->id)->value().status, Status_::undone);
}

TEST_F(FileMoverTest, TrashFailureRemovesItsReservation) {
    fs::path file = makeFile(root / "docs/a.pdf", "a");
    // The info file is written before the rename, to claim the name in the trash. When the rename
    // fails, that claim has to be withdrawn.
    faulty.fail(Call::rename, EROFS);
    FileMover m = mover();
    auto r = m.trash(file, batch, "Pulizia");
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(trashInfo()));
    EXPECT_EQ(journal->all().back().status, Status_::failed);
}

TEST_F(FileMoverTest, UndoCases) {
    FileMover m = mover();
    fs::path file = makeFile(root / "inbox/a.pdf", "a");
    auto moved = m.move(file, root / "archive", "b.pdf", batch, "r");
    ASSERT_TRUE(moved);
    auto unknown = m.undo(Uuid::random());
    EXPECT_EQ(unknown.error().message, "Non si può annullare: azione sconosciuta");

    // The folder the file came from is gone, and recreated.
    fs::remove_all(root / "inbox");
    auto back = m.undo(moved->id);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->reason, "Annullamento");
    EXPECT_EQ(back->undoOf, moved->id);
    EXPECT_EQ(back->batchID, batch);
    EXPECT_EQ(read(file), "a");
    // Once reversed, the entry is no longer done and cannot be reversed again. The entry of the
    // undo is refused too, so an undo cannot itself be undone.
    EXPECT_EQ(m.undo(moved->id).error().message, "Non si può annullare: l'azione non è stata completata");
    EXPECT_EQ(m.undo(back->id).error().message, "Non si può annullare: l'azione non è stata completata");

    // The former name is taken: the file comes back under a suffixed name.
    auto again = m.move(file, root / "archive", "b.pdf", batch, "r");
    ASSERT_TRUE(again);
    // Undo follows the same rule as a move when a name is taken: it picks a-v2.pdf and leaves the
    // newcomer alone.
    makeFile(file, "newcomer");
    auto suffixed = m.undo(again->id);
    ASSERT_TRUE(suffixed);
    EXPECT_EQ(suffixed->toPath, (root / "inbox/a-v2.pdf").string());
    EXPECT_EQ(read(file), "newcomer");

    // Another file now sits where we put it; or nothing does.
    auto third = m.move(root / "inbox/a-v2.pdf", root / "archive", "c.pdf", batch, "r");
    ASSERT_TRUE(third);
    fs::rename(root / "archive/c.pdf", root / "c-aside.pdf");  // kept, so its inode is not reused
    EXPECT_EQ(m.undo(third->id).error().message, "Non si può annullare: il file non è più dove l'avevamo messo");
    // The impostor has the right path but another inode. Comparing paths alone would carry a
    // stranger's file back to the inbox.
    makeFile(root / "archive/c.pdf", "impostor");
    EXPECT_EQ(m.undo(third->id).error().message, "Non si può annullare: al suo posto ora c'è un altro file");
    EXPECT_EQ(read(root / "archive/c.pdf"), "impostor");
}

TEST_F(FileMoverTest, UndoBatchGoesNewestFirst) {
    FileMover m = mover();
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i) {
        // The three files want the same name, so they land as same, same-v2 and same-v3; going
        // back, each must find its own former name.
        auto r = m.move(makeFile(root / "in" / ("f" + std::to_string(i)), "x"), root / "out", "same", batch, "r");
        ASSERT_TRUE(r);
        ids.push_back(r->id);
    }
    // Goes into the same folder under a different batch id, to show that undoBatch selects by
    // batch and not by place.
    auto otherBatch = m.move(makeFile(root / "in/other", "x"), root / "out", "other", Uuid::random(), "r");
    auto undone = m.undoBatch(batch);
    ASSERT_TRUE(undone) << undone.error().message;
    ASSERT_EQ(undone->size(), 3u);
    EXPECT_EQ((*undone)[0].undoOf, ids[2]);
    EXPECT_EQ((*undone)[2].undoOf, ids[0]);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(root / "in" / ("f" + std::to_string(i))));
    EXPECT_TRUE(fs::exists(root / "out/other"));
    // A repeated call succeeds with an empty list. The moves are already undone, and the undo
    // entries, which carry the same batch id, are not taken as something to reverse.
    EXPECT_TRUE(m.undoBatch(batch)->empty());
}

TEST_F(FileMoverTest, RecoverySettlesFromTheDisk) {
    FileMover m = mover();
    EXPECT_EQ(*m.recover(), 0);

    // Writes an entry straight to the journal with no mover involved, as if the app had stopped
    // right after planning. The status is left at its default, which is planned.
    auto planned = [&](JournalEntry::Action action, fs::path from, fs::path to, std::optional<int64_t> number) {
        JournalEntry e;
        e.id = Uuid::random();
        e.batchID = batch;
        e.date = std::chrono::system_clock::now();
        e.action = action;
        e.fromPath = from.string();
        e.toPath = to.string();
        e.reason = "r";
        e.fileNumber = number;
        EXPECT_TRUE(journal->save(e));
        return e.id;
    };
    using A = JournalEntry::Action;
    // Moved, not moved, moved but another file at the destination, no destination.
    fs::path moved = makeFile(root / "b/moved.pdf", "m");
    // The file at the destination has the recorded number, so the move did happen and the entry
    // becomes done.
    const Uuid movedID = planned(A::move, root / "a/moved.pdf", moved, FileMover::fileNumber(moved));
    fs::path stayed = makeFile(root / "a/stayed.pdf", "s");
    // The file is still at its source, so the entry becomes failed.
    const Uuid stayedID = planned(A::move, stayed, root / "b/stayed.pdf", FileMover::fileNumber(stayed));
    fs::path impostor = makeFile(root / "b/impostor.pdf", "i");
    // The number 1 stands for a file other than the impostor. A file at the destination is not
    // enough; with a different inode the entry is marked failed.
    const Uuid impostorID = planned(A::move, root / "a/gone.pdf", impostor, int64_t(1));
    // With neither a destination nor a number there is nothing to look for, and the entry is
    // settled as failed instead of staying planned.
    const Uuid emptyID = planned(A::move, root / "a/x.pdf", "", std::nullopt);
    // Trash with the place unknown: found in the trash by its inode.
    fs::path trashed = makeFile(trashFiles() / "t.pdf", "t");
    // The final name in the trash was not yet recorded, so recovery searches the trash for the
    // inode and fills in toPath with the place it finds.
    const Uuid trashID = planned(A::trash, root / "a/t.pdf", "", FileMover::fileNumber(trashed));
    fs::path kept = makeFile(root / "a/kept.pdf", "k");
    const Uuid keptID = planned(A::trash, kept, "", FileMover::fileNumber(kept));

    // An undo interrupted before the entry it undoes was marked.
    auto done = m.move(makeFile(root / "c/u.pdf", "u"), root / "d", "u.pdf", batch, "r");
    ASSERT_TRUE(done);
    // The copy keeps the status done and takes a new id, since saving under the old id would
    // overwrite the first entry. The journal then holds a completed undo whose original still says
    // done, and recovery must turn that original into undone.
    JournalEntry undoEntry = *done;
    undoEntry.id = Uuid::random();
    undoEntry.reason = std::string(JournalEntry::undoReason);
    undoEntry.undoOf = done->id;
    ASSERT_TRUE(journal->save(undoEntry));

    auto count = m.recover();
    ASSERT_TRUE(count);
    // Six planned entries settled, plus the one original marked as undone.
    EXPECT_EQ(*count, 7);
    auto statusOf = [&](const Uuid& id) { return journal->entry(id)->value().status; };
    EXPECT_EQ(statusOf(movedID), Status_::done);
    EXPECT_EQ(statusOf(stayedID), Status_::failed);
    EXPECT_EQ(statusOf(impostorID), Status_::failed);
    EXPECT_EQ(statusOf(emptyID), Status_::failed);
    EXPECT_EQ(statusOf(trashID), Status_::done);
    EXPECT_EQ(journal->entry(trashID)->value().toPath, trashed.string());
    EXPECT_EQ(statusOf(keptID), Status_::failed);
    EXPECT_EQ(statusOf(done->id), Status_::undone);
    EXPECT_TRUE(journal->entriesWithStatus(Status_::planned)->empty());
    EXPECT_EQ(*m.recover(), 0);
}

}  // namespace
