/*
 * Produces test WAVs by running espeak-ng and sox as child processes, and returns them as HardClip
 * records that pair each file with the sentence spoken in it. A noisy English clip takes three
 * stages: speech is synthesised, a bed of noise, voices or tones is made, and mixAt measures both
 * and combines them at a chosen ratio. Each stage hands its result to the next as a file in the
 * caller's directory, so the stages must run in order. A failed tool surfaces as false and ends
 * the whole batch with an empty list.
 */
#include "HardInputClips.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace heron::test {

namespace {

// Each entry is both the text spoken and the reference stored in the clip, so an edit changes the
// two together. hardInputClips takes the first six in order; russianDictations cycles through all
// of them.
const char* const kRussian[] = {
    "Сегодня утром мы обсудили план работы на следующую неделю.",
    "Пожалуйста, отправь отчёт бухгалтерии до пятницы.",
    "Давай перенесём встречу на вторник после обеда.",
    "Напомни мне завтра позвонить врачу в девять утра.",
    "Поезд опоздал на двадцать минут из-за сильного снега.",
    "Я хотел бы заказать столик на четверых в субботу вечером.",
    "Новая версия исправляет ошибку при сохранении больших файлов.",
    "Дети играли в футбол в саду, пока не стемнело.",
    "Библиотека будет закрыта в понедельник из-за праздника.",
    "Добавь две чашки муки, одно яйцо и щепотку соли.",
    "Мы выполнили восемьдесят процентов плана продаж в этом месяце.",
    "Поверни налево на втором светофоре, гостиница будет справа.",
};

// The noisy loops read this table from different offsets: pink uses 0 to 3, babble 2 to 5, chords
// 1 to 4. Their % 6 is the entry count written out, so it has to change with the table.
const char* const kEnglish[] = {
    "Please send the quarterly report to the finance team before Friday.",
    "I think we should move the meeting to next Tuesday afternoon.",
    "Remind me to call the dentist tomorrow morning at nine.",
    "The train was delayed by twenty minutes because of the snow.",
    "Could you review my pull request when you have a minute?",
    "Turn left at the second traffic light and the hotel is on your right.",
};

// Voices of the babble behind the English speech.
const char* const kBabble[] = {
    "The children played football in the garden until it got dark.",
    "The committee approved the budget after a long discussion.",
    "She has been learning to play the piano for three years.",
};

// Runs a program (no shell); its standard error into *err when asked.
bool runTool(const std::vector<std::string>& argv, std::string* err = nullptr) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return false;
    std::fflush(nullptr);  // the child must not write the parent's buffers again
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, 1);
        // Only standard error goes into the pipe, because sox's stats effect prints its figures
        // there; standard output is dropped.
        dup2(pipeFd[1], 2);
        close(pipeFd[0]);
        close(pipeFd[1]);
        execvp(args[0], args.data());
        // Reached only when execvp fails, for example when the tool is not installed. The status
        // 127 makes the parent return false, and _exit leaves the parent's exit handlers unrun in
        // the child.
        _exit(127);
    }
    // The parent has to drop its own write end, or the read loop below would never see end of
    // file. Reading to the end before waitpid also keeps a talkative child from blocking on a full
    // pipe.
    close(pipeFd[1]);
    std::string text;
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = read(pipeFd[0], buf.data(), buf.size())) > 0) text.append(buf.data(), size_t(n));
    close(pipeFd[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // Filled in even when the tool exits with an error, so the text alone does not mean success.
    if (err) *err = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool speak(const std::string& text, const std::string& voice, int wpm, const std::string& path) {
    return speakClip(text, voice, wpm, path);
}

// sox's "RMS lev dB" and "Length s" of a file.
bool levels(const std::string& path, double* rmsDb, double* seconds) {
    // The -n output discards the audio, so sox only measures. Each value is the first number after
    // its label; a missing label or an unreadable number makes the whole call false.
    std::string out;
    if (!runTool({"sox", path, "-n", "stats"}, &out)) return false;
    auto field = [&](const char* name, double* value) {
        const auto at = out.find(name);
        if (at == std::string::npos) return false;
        return std::sscanf(out.c_str() + at + std::string(name).size(), "%lf", value) == 1;
    };
    return field("RMS lev dB", rmsDb) && field("Length s", seconds);
}

// Mixes the speech with a bed scaled to snrDb below it, into out.
bool mixAt(const std::string& speech, const std::string& bed, double snrDb, const std::string& out) {
    double speechDb = 0, bedDb = 0, len = 0, bedLen = 0;
    if (!levels(speech, &speechDb, &len) || !levels(bed, &bedDb, &bedLen)) return false;
    // Brings the bed to snrDb under the speech's RMS level. With speech at -20 dB, a bed at -10 dB
    // and snrDb 5, the gain is -15 dB and the bed lands at -25 dB.
    const double gain = speechDb - snrDb - bedDb;
    char g[32];
    std::snprintf(g, sizeof g, "%.2f", gain);
    const std::string scaled = out + ".bed.wav";
    // The explicit -v 1 on both inputs stops sox from lowering each one by the number of inputs,
    // its default when mixing. The closing gain normalises the peak of the finished mix to -3 dB,
    // which moves speech and bed together and so keeps their ratio.
    const bool ok = runTool({"sox", bed, scaled, "gain", g}) &&
                    runTool({"sox", "-R", "-m", "-v", "1", speech, "-v", "1", scaled, out, "gain", "-n", "-3"});
    std::remove(scaled.c_str());
    return ok;
}

// synthArgs follow the length directly, so they begin with the synth type, such as pinknoise. The
// length is rounded to hundredths of a second.
bool synthBed(const std::vector<std::string>& synthArgs, double seconds, const std::string& path) {
    char len[32];
    std::snprintf(len, sizeof len, "%.2f", seconds);
    std::vector<std::string> argv = {"sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "synth", len};
    argv.insert(argv.end(), synthArgs.begin(), synthArgs.end());
    return runTool(argv);
}

}  // namespace

bool speakClip(const std::string& text, const std::string& voice, int wpm, const std::string& path) {
    const std::string raw = path + ".espeak.wav";
    // espeak-ng picks its own sample rate, so its output goes to a side file that sox converts and
    // pads. The side file is removed whether or not the tools succeed.
    const bool ok = runTool({"espeak-ng", "-v", voice, "-s", std::to_string(wpm), "-w", raw, text}) &&
                    runTool({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", path, "pad", "0.3", "0.3"});
    std::remove(raw.c_str());
    return ok;
}

std::vector<HardClip> hardInputClips(const std::string& dir, std::string* error) {
    std::vector<HardClip> clips;
    // Returning through this drops the clips gathered so far, so a caller gets the full set or
    // nothing; files already written stay in dir.
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return std::vector<HardClip>{};
    };
    // Russian: three voices at two speeds.
    const char* const voices[] = {"ru", "ru+f3", "ru+m3"};
    // Runs from 0 to 5 across both loops, giving each voice and speed pair its own sentence: r = 3
    // is ru+f3 at 190 words a minute.
    int r = 0;
    for (const char* voice : voices) {
        for (int wpm : {130, 190}) {
            HardClip c{std::string("ru-") + voice + "-" + std::to_string(wpm), "russian", kRussian[r], "ru",
                       dir + "/ru-" + std::to_string(r) + ".wav"};
            if (!speak(c.reference, voice, wpm, c.wav)) return fail("espeak-ng/sox failed for " + c.name);
            clips.push_back(c);
            ++r;
        }
    }
    // English under pink noise, under babble, over chords.
    for (int i = 0; i < 4; ++i) {
        const std::string speech = dir + "/en-" + std::to_string(i) + ".speech.wav";
        if (!speak(kEnglish[i], "en-us", 165, speech)) return fail("espeak-ng failed");
        // Only the length is used here, to make the noise as long as the speech; mixAt measures
        // the levels again.
        double db = 0, len = 0;
        if (!levels(speech, &db, &len)) return fail("sox stats failed");
        const std::string noise = dir + "/en-" + std::to_string(i) + ".pink.wav";
        HardClip c{"en-pink5db/" + std::to_string(i + 1), "pink", kEnglish[i], "en",
                   dir + "/en-pink-" + std::to_string(i) + ".wav"};
        if (!synthBed({"pinknoise"}, len, noise) || !mixAt(speech, noise, 5.0, c.wav)) return fail("pink mix failed");
        clips.push_back(c);
    }
    for (int i = 0; i < 4; ++i) {
        const std::string speech = dir + "/en-b" + std::to_string(i) + ".speech.wav";
        if (!speak(kEnglish[(i + 2) % 6], "en-us", 165, speech)) return fail("espeak-ng failed");
        // Three other voices, each a different sentence, mixed into one bed.
        std::vector<std::string> voicesWav;
        const char* const others[] = {"en-gb-x-rp", "en-us+f2", "en+m3"};
        for (int k = 0; k < 3; ++k) {
            const std::string w = dir + "/en-b" + std::to_string(i) + ".v" + std::to_string(k) + ".wav";
            // The sentence shifts with i, so a voice reads a different one from clip to clip, up
            // to the wrap at three. The speeds are 150, 170 and 190, which keeps the voices from
            // running in step.
            if (!speak(kBabble[(i + k) % 3], others[k], 150 + 20 * k, w)) return fail("espeak-ng failed");
            voicesWav.push_back(w);
        }
        const std::string bed = dir + "/en-b" + std::to_string(i) + ".bed.wav";
        // sox lowers each voice by default here, which does no harm: mixAt measures the finished
        // bed before scaling it.
        if (!runTool({"sox", "-m", voicesWav[0], voicesWav[1], voicesWav[2], bed})) return fail("babble mix failed");
        HardClip c{"en-babble/" + std::to_string(i + 1), "babble", kEnglish[(i + 2) % 6], "en",
                   dir + "/en-babble-" + std::to_string(i) + ".wav"};
        if (!mixAt(speech, bed, 3.0, c.wav)) return fail("babble mix failed");
        clips.push_back(c);
    }
    for (int i = 0; i < 4; ++i) {
        const std::string speech = dir + "/en-c" + std::to_string(i) + ".speech.wav";
        if (!speak(kEnglish[(i + 1) % 6], "en-us", 165, speech)) return fail("espeak-ng failed");
        double db = 0, len = 0;
        if (!levels(speech, &db, &len)) return fail("sox stats failed");
        // A chord with a slow pulse: three notes of a triad and an octave.
        const double roots[] = {220.0, 196.0, 246.9, 174.6};
        const double root = roots[i];
        std::vector<std::string> synth;
        // The factors are close to a major third, a fifth and an octave. A root of 220 gives
        // 220.0, 277.2, 330.0 and 440.0 Hz.
        for (double f : {root, root * 1.26, root * 1.5, root * 2.0}) {
            char hz[32];
            std::snprintf(hz, sizeof hz, "%.1f", f);
            synth.insert(synth.end(), {"sine", hz});
        }
        const std::string bed = dir + "/en-c" + std::to_string(i) + ".bed.wav";
        std::vector<std::string> args = synth;
        // synth makes one channel for each sine, and "remix -" folds them into one before the
        // tremolo pulses the sum three times a second at 60 percent depth.
        args.insert(args.end(), {"remix", "-", "tremolo", "3", "60"});
        char len2[32];
        std::snprintf(len2, sizeof len2, "%.2f", len);
        std::vector<std::string> argv = {"sox", "-R", "-n", "-r", "16000", "-b", "16", bed, "synth", len2};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!runTool(argv)) return fail("chord bed failed");
        HardClip c{"en-chords/" + std::to_string(i + 1), "chords", kEnglish[(i + 1) % 6], "en",
                   dir + "/en-chords-" + std::to_string(i) + ".wav"};
        if (!mixAt(speech, bed, 5.0, c.wav)) return fail("chord mix failed");
        clips.push_back(c);
    }
    // Noise with no speech, 4 s.
    const char* const noises[] = {"pinknoise", "brownnoise"};
    for (int i = 0; i < 2; ++i) {
        HardClip c{std::string("noise-") + noises[i], "noise", "", "en", dir + "/noise-" + std::to_string(i) + ".wav"};
        const std::string bed = c.wav + ".raw.wav";
        // With no speech to measure against, the level is set directly: the peak is normalised to
        // -12 dB.
        if (!synthBed({noises[i]}, 4.0, bed) || !runTool({"sox", bed, c.wav, "gain", "-n", "-12"})) {
            return fail("noise failed");
        }
        std::remove(bed.c_str());
        clips.push_back(c);
    }
    return clips;
}

std::vector<HardClip> russianDictations(const std::string& dir, int count, std::string* error) {
    std::vector<HardClip> clips;
    const char* const voices[] = {"ru", "ru+f3", "ru+m3"};
    const int speeds[] = {140, 165, 190};
    const int sentences = int(std::size(kRussian));
    // The voice changes with every clip and the speed after every third, so nine clips cover all
    // pairs. For i = 10 that is ru+f3 at 140 with sentence 10, named "ru-ru+f3-140/11". A count of
    // zero or less returns an empty list and leaves *error untouched.
    for (int i = 0; i < count; ++i) {
        const char* voice = voices[i % 3];
        const int wpm = speeds[(i / 3) % 3];
        HardClip c{std::string("ru-") + voice + "-" + std::to_string(wpm) + "/" + std::to_string(i + 1), "russian",
                   kRussian[i % sentences], "ru", dir + "/ru-dictation-" + std::to_string(i) + ".wav"};
        if (!speak(c.reference, voice, wpm, c.wav)) {
            if (error) *error = "espeak-ng/sox failed for " + c.name;
            return {};
        }
        clips.push_back(c);
    }
    return clips;
}

}  // namespace heron::test
