"""The run of Debian's snapshot service (a service, not a mirror) that had
the package index a record names: the service gives the archive as its
last run before a time left it, and a run takes in an index some time
after the index's date, so times from that date on are asked, half an
hour apart, up to two days, until one gives that index. Each run's
InRelease is fetched and checked by apt before its date is read."""

import datetime
import email.utils
import time

from . import COMPONENTS, RootError
from .. import tools
from ..untrusted.escape import escaped
from .archive import Archive, SourceFailed
from .sources import Source

SNAPSHOT_HOST = "snapshot.debian.org"
SNAPSHOT = "http://%s/archive" % SNAPSHOT_HOST
# The whole search, however many runs it asks; and each run's InRelease.
SEARCH_DEADLINE = 300
RELEASE_DEADLINE = 60
_INDEX_DATE = "%Y-%m-%dT%H:%M:%SZ"


def index_date(text):
    """An InRelease's Date (RFC 2822) as a record writes it, or None when it
    is not a date a record can hold."""
    try:
        moment = email.utils.parsedate_to_datetime(text.strip()).astimezone(datetime.timezone.utc)
        return moment.strftime(_INDEX_DATE) if 1970 <= moment.year <= 9999 else None
    except (TypeError, ValueError, OverflowError, IndexError):
        return None


def snapshot_sources(indexes, architecture):
    """The sources a record's INDEXES ((suite, date) pairs) came from, at
    the snapshot service: each suite from its archive at the run whose
    index has the recorded date."""
    sources = []
    for suite, date in indexes:
        archive = "debian-security" if suite.endswith("-security") else "debian"
        stamp = snapshot_stamp(archive, suite, date, architecture)
        sources.append(Source("%s/%s/%s" % (SNAPSHOT, archive, stamp), [suite], COMPONENTS))
    return sources


def snapshot_stamp(archive, suite, date, architecture, steps=96, step=datetime.timedelta(minutes=30)):
    """The snapshot time at which ARCHIVE's SUITE has the index dated DATE.
    A service that cannot be reached stops the search at once, saying why."""
    try:
        wanted = datetime.datetime.strptime(date, _INDEX_DATE).replace(tzinfo=datetime.timezone.utc)
    except ValueError:
        raise RootError("the recorded index date %s is not a date" % escaped(date)) from None
    moment = wanted
    ends = time.monotonic() + SEARCH_DEADLINE
    for _ in range(steps):
        left = ends - time.monotonic()
        if left <= 0:
            raise RootError("the search for the run of %s %s whose index is dated %s at %s did not end "
                            "within %d s" % (archive, suite, date, SNAPSHOT_HOST, SEARCH_DEADLINE))
        stamp = moment.strftime("%Y%m%dT%H%M%SZ")
        source = Source("%s/%s/%s" % (SNAPSHOT, archive, stamp), [suite], COMPONENTS)
        found = None
        with Archive([source], architecture, check_validity=False) as run:
            try:
                run.update(indexes=False, timeout=min(RELEASE_DEADLINE, left))
                found = index_date(run.dates().get(suite, ""))
            except SourceFailed as failure:
                if failure.network:
                    raise
            except tools.TimedOut as failure:
                if failure.whole:
                    raise
        if found == date:
            return stamp
        if found is not None and found > date:
            break
        moment += step
    raise RootError("%s has no run of %s %s whose index is dated %s: give a source "
                    "that has the recorded versions with --sources" % (SNAPSHOT_HOST, archive, suite, date))
