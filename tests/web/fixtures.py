"""Signed files for the verifier page's tests, made with quillora-cli of the test installation (whose
root keys are fixtures in tests/data). Each is made once per folder; later calls find it.
"""
import os
import random
import re
import subprocess

CHECKED = re.compile(r"Checked \d{4}-\d\d-\d\d \d\d:\d\d\.")


def headline_is(headline, tail):
    """Whether a headline is the one of the verdict table: "Signature is valid. Checked <time>."
    followed by tail when tail is empty or starts with a space, else tail itself."""
    if tail and not tail.startswith(" "):
        return headline == tail
    return CHECKED.sub("Checked.", headline, count=1) == "Signature is valid. Checked." + tail


class Fixtures:
    def __init__(self, folder, build, data):
        self.dir = folder
        self.cli = os.path.join(build, "tests", "cli_records", "quillora-cli-testinst")
        self.bench = os.path.join(build, "bench", "quillora_validate_bench")
        self.data = data
        os.makedirs(folder, exist_ok=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run(self, *args, ok=(0,)):
        r = subprocess.run([self.cli, *args], cwd=self.dir, capture_output=True, text=True)
        if r.returncode not in ok:
            raise RuntimeError(f"quillora-cli {' '.join(args)}: {r.returncode}\n{r.stderr}")
        return r.returncode

    def verify(self, sf, document=None, password=None, printed=None):
        args = [self.cli, "verify", sf]
        if document:
            args += ["--document", document]
        if password is not None:
            pw = self.path("verify.pw")
            with open(pw, "w", encoding="utf-8") as f:
                f.write(password + "\n")
            args += ["--password-file", pw]
        if printed is not None:
            args += ["--printed", printed]
        return subprocess.run(args, cwd=self.dir, capture_output=True).returncode

    def write(self, name, data):
        with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return self.path(name)

    def people(self):
        """A company of the test installation, a certified person with a picture (jo), a second
        certified person (kim) and a person with a demonstration signature (ann)."""
        if os.path.exists(self.path("kim.SIG")):
            return
        for who in ("acme", "jo", "kim", "ann"):
            self.write(who + ".pw", who + " password\n")
        subprocess.run(["convert", "-size", "48x48", "xc:#3366cc", self.path("jo.jpg")], check=True)
        self.run("request", "--company", "ACME <b>Ltd</b>", "--address", "1 Road", "--info", "Makers",
                 "--responsible", "Ed", "--issuer-contact", "ed@acme.example", "--logo", "jo.jpg",
                 "--password-file", "acme.pw", "--out", "acme.UCI")
        self.run("ca", "issue", "acme.UCI", "--root", os.path.join(self.data, "test-root-128.key"),
                 "--password-file", os.path.join(self.data, "test-root.password"), "--id", "7",
                 "--valid-to", "2099-12-31", "--out", "acme.QVT")
        self.run("request", "--name", "Jo <img src=x>", "--email", "jo@acme.example", "--contact", "desk 4",
                 "--title", "Engineer & <i>lead</i>", "--picture", "jo.jpg", "--password-file", "jo.pw",
                 "--out", "jo.USI")
        self.run("request", "--name", "Kim Park", "--email", "kim@acme.example", "--contact", "desk 6",
                 "--password-file", "kim.pw", "--out", "kim.USI")
        self.run("request", "--name", "Ann Lee", "--email", "ann@acme.example", "--contact", "desk 5",
                 "--password-file", "ann.pw", "--out", "ann.USI")
        for who in ("jo", "kim"):
            self.run("certify", who + ".USI", "--certificate", "acme.QVT", "--password-file", "acme.pw",
                     "--out", who + ".SIG", "--public", who + ".PSI")
        self.run("certify", "ann.USI", "--demo", "--out", "ann.SIG", "--public", "ann.PSI")

    def document(self, name, size, seed):
        p = self.path(name)
        if not os.path.exists(p) or os.path.getsize(p) != size:
            rnd = random.Random(seed)
            with open(p, "wb") as f:
                left = size
                while left:
                    n = min(left, 1 << 20)
                    f.write(rnd.randbytes(n))
                    left -= n
        return p

    def signed(self, name, document, *extra, signer="jo", verdict="--approve"):
        """NAME.SF: the document signed by signer (embedded unless extra says otherwise)."""
        out = self.path(name + ".SF")
        if not os.path.exists(out):
            self.people()
            self.run("sign", document, "--signature", signer + ".SIG", verdict, "--password-file",
                     signer + ".pw", "--out", out, "--title", "Report <script>x</script>", *extra)
        return out

    def standard(self):
        """The files of the differential test, by name."""
        doc = self.document("doc.bin", 70000, 1)
        f = {
            "embedded": self.signed("embedded", doc),
            "detached": self.signed("detached", doc, "--no-embed"),
            "demo": self.signed("demo", doc, signer="ann"),
            "rejected": self.signed("rejected", doc, verdict="--reject"),
            "encrypted": self.signed("encrypted", doc, "--encrypt-password-file", "acme.pw"),
        }
        team = self.path("team.SF")
        if not os.path.exists(team):
            self.run("sign", f["embedded"], "--signature", "kim.SIG", "--reject", "--password-file", "kim.pw",
                     "--out", team)
            self.run("add-signer", team, "ann.PSI")
            self.run("comment", team, "--name", "Kim", "--text", "<b>not</b> bold\nsecond line")
        f["team"] = team
        # Forged without any key: no one signed it; a signed file with its description cut out.
        forge = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli_records", "forge.py")
        for name, args in (("unsigned", ["unsigned", doc]), ("cut", ["cut-description", f["embedded"]])):
            f[name] = self.path(name + ".SF")
            if not os.path.exists(f[name]):
                subprocess.run(["/usr/bin/python3", forge, *args, f[name]], check=True)
        f["doc"] = doc
        f["other"] = self.document("other.bin", 70000, 2)
        return f

    def verdict_table(self):
        """The crafted files that every front end (the window, the page, verify) must show alike, each
        with what its headline and counts say: (name, signed file, exit status, a text the headline
        holds after "Checked <time>.", or the whole headline when it has no time, counts line)."""
        f = self.standard()
        demo_company = self.path("demo_company.SF")
        if not os.path.exists(demo_company):
            self.run("sign", f["embedded"], "--signature", "ann.SIG", "--approve", "--password-file", "ann.pw",
                     "--out", demo_company)
        waiting = self.path("waiting.SF")
        if not os.path.exists(waiting):
            with open(f["embedded"], "rb") as fh:
                self.write("waiting.SF", fh.read())
            self.run("add-signer", waiting, "kim.PSI")
        not_valid = self.path("not_valid.SF")
        if not os.path.exists(not_valid):
            # The title changed after the signing: no signature covers the description any more.
            with open(f["team"], "rb") as fh:
                data = fh.read()
            self.write("not_valid.SF", data.replace(b"Report <script>", b"Rexort <script>", 1))
        approved_rejected = self.path("approved_rejected.SF")
        if not os.path.exists(approved_rejected):
            self.run("sign", f["embedded"], "--signature", "kim.SIG", "--reject", "--password-file", "kim.pw",
                     "--out", approved_rejected)
        demo = " 1 of 1 signature is a demonstration signature: it proves nothing about who signed."
        return [
            ("demonstration only", f["demo"], 5, demo, "1 approved."),
            ("demonstration plus company", demo_company, 5,
             " 1 of 2 signatures is a demonstration signature: it proves nothing about who signed.", "2 approved."),
            ("approved plus not approved", approved_rejected, 0, "", "1 approved, 1 not approved."),
            ("waiting", waiting, 0, "", "1 approved, 1 waiting."),
            ("not valid", not_valid, 1, "The signature is not valid.", "1 approved, 1 not approved, 1 waiting."),
            # Encrypted, and no password given: the window too checks it only when it is decrypted.
            ("document not checked", f["encrypted"], 3, " The document itself was not checked.", "1 approved."),
        ]

    def mutations(self, source, prefix, count, seed):
        """Files made from source by flipping, cutting and appending bytes."""
        with open(source, "rb") as fh:
            data = fh.read()
        rnd = random.Random(seed)
        out = []
        for i in range(count):
            b = bytearray(data)
            kind = i % 4
            if kind == 0:
                for _ in range(rnd.randint(1, 3)):
                    b[rnd.randrange(len(b))] ^= 1 << rnd.randrange(8)
            elif kind == 1:
                b = b[: rnd.randrange(len(b))]
            elif kind == 2:
                b[rnd.randrange(14)] = rnd.randrange(256)  # the header's sizes
            else:
                b += rnd.randbytes(rnd.randint(1, 64))
            out.append(self.write(f"{prefix}-{i}.SF", bytes(b)))
        out.append(self.write(prefix + "-empty.SF", b""))
        out.append(self.write(prefix + "-junk.SF", rnd.randbytes(5000)))
        return out
