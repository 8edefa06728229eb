// Recordings page: a calendar of one slot's recordings, a waveform player for the recording
// clicked and a download link. Everything shown comes from the recorder's web service:
//   /ws/slots                                  the slots for the selector
//   /ws/slot/N/calendarevents?start=..&end=..  the recordings of the displayed range
//   /ws/slot/N/getfile/ID/FILENAME             one recording (byte ranges for the player)
//   /ws/slot/N/peaks/ID                        its waveform (min and max per 100 ms and channel)
//   /ws/slot/N/loudness?start=..&end=..        its loudness per minute, drawn under the waveform
//   /ws/slot/N/continuity?start=..&end=..      the gaps inside recordings and between them
//   /ws/slot/N/export?start=..&end=..&format=  a range of the slot as one file
// jQuery, Bootstrap, FullCalendar and Moment.js are loaded by index.html as plain scripts; the
// waveform library is an ES module.
import TimelinePlugin from './assets/js/wavesurfer/plugins/timeline.esm.js';
import WaveSurfer from './assets/js/wavesurfer/wavesurfer.esm.js';

/* global $, FullCalendar, moment */

let currentSlot = '0';
let calendar = null;
let player = null;

function recordingUrl(event) {
  return '/ws/slot/' + currentSlot + '/getfile/' + event.id + '/' +
      encodeURIComponent(event.extendedProps.filename);
}

// The start of a recording plus a position in seconds.
function timeInRecording(event, seconds) {
  return moment(event.start).add(seconds, 'seconds');
}

// A local date-time of the web service ("2026-12-10T14:00:00.250", no zone) in milliseconds.
// Such times are only compared with each other, so the browser's zone does not matter.
function serviceTime(text) {
  return new Date(text).getTime();
}

// A length in seconds as people read it: milliseconds below a minute, else hours, minutes and
// seconds.
function lengthText(seconds) {
  if (seconds < 60) {
    return seconds.toFixed(3) + ' s';
  }
  const whole = Math.round(seconds);
  const parts = [];
  if (whole >= 3600) {
    parts.push(Math.floor(whole / 3600) + ' h');
  }
  if (whole >= 60) {
    parts.push(Math.floor((whole % 3600) / 60) + ' min');
  }
  parts.push((whole % 60) + ' s');
  return parts.join(' ');
}

// What the continuity report says of each recording, by id: the gaps inside it, and the gap
// after it before the slot's next recording starts (null when the next one follows on, or none
// is known). A gap between two files is reported at the end of the earlier one; the earlier one
// is the file that ends there (to the millisecond both times are rounded to).
function continuityById(report) {
  const byId = new Map();
  const files = (report && report.files) || [];
  for (const file of files) {
    byId.set(String(file.id), {file, gaps: file.gaps || [], after: null});
  }
  // The files by the millisecond they end at (a week of one-minute files is ten thousand), the
  // later of two in time order kept; and the restarts likewise.
  const endingAt = new Map();
  for (const file of files) {
    if (file.seconds !== null) {
      // A file ends where the time it covers ends (its length differs where the input's latency
      // changed inside it).
      const covered = file.coveredSeconds ?? file.seconds;
      endingAt.set(Math.round(serviceTime(file.firstSample) + covered * 1000), file);
    }
  }
  const restarts = new Set(((report && report.restarts) || []).map(serviceTime));
  const near = (at, lookUp) => {
    let found;
    for (let ms = at - 2; ms <= at + 2; ++ms) {
      found = lookUp(ms) || found;
    }
    return found;
  };
  for (const join of (report && report.between) || []) {
    if (join.kind !== 'gap') {
      continue;
    }
    const at = serviceTime(join.start);
    const before = near(at, (ms) => endingAt.get(ms));
    if (before) {
      byId.get(String(before.id)).after = {
        seconds: join.seconds,
        restart: Boolean(near(at, (ms) => restarts.has(ms))),
      };
    }
  }
  return byId;
}

const GAP_INSIDE_COLOUR = '#dc3545';
const GAP_AFTER_COLOUR = '#fd7e14';

// A calendar event of the web service's JSON, marked where audio is missing inside it or after
// it.
function markedEvent(json, continuity) {
  const event = {...json, id: String(json.id)};
  const found = continuity.get(event.id);
  if (!found) {
    return event;
  }
  const notes = [];
  event.classNames = [];
  if (found.gaps.length > 0) {
    const missing = found.gaps.reduce((sum, gap) => sum + gap.seconds, 0);
    event.classNames.push('recording-gaps');
    event.color = GAP_INSIDE_COLOUR;
    notes.push(
        'Audio missing inside: ' + found.gaps.length +
        (found.gaps.length === 1 ? ' gap, ' : ' gaps, ') + lengthText(missing));
  }
  if (found.after) {
    event.classNames.push('recording-gap-after');
    event.color = event.color || GAP_AFTER_COLOUR;
    notes.push(
        (found.after.restart ? 'Recording stopped; the next one started ' :
                               'The next recording started ') +
        lengthText(found.after.seconds) + ' after its end');
  }
  event.continuityNote = notes.join('\n');
  return event;
}

// The calendar's events of a slot: its recordings of the displayed range and, in one more
// request, the continuity of that range (reaching a day beyond it, so that the last recording
// shown is compared with the one after it). Without the report (an older recorder) the events
// come unmarked.
function slotEventSource(slot) {
  return (range, success, failure) => {
    const base = '/ws/slot/' + slot;
    const events = $.getJSON(base + '/calendarevents', {start: range.startStr, end: range.endStr});
    const continuity = $.getJSON(base + '/continuity', {
                          start: range.startStr,
                          end: moment(range.end).add(1, 'day').format(),
                        }).then((report) => report, () => null);
    Promise.all([events, continuity])
        .then(([list, report]) => {
          const byId = continuityById(report);
          success(list.map((json) => markedEvent(json, byId)));
        })
        .catch(failure);
  };
}

function switchToSlot(slot) {
  for (const source of calendar.getEventSources()) {
    source.remove();
  }
  currentSlot = String(slot);
  // Adding the source fetches the displayed range.
  calendar.addEventSource(slotEventSource(currentSlot));
}

// The peaks file of a recording ("VPK1", rate, frames per block, channels, frames, then per
// block and channel the lowest and highest 16-bit sample) as the waveform library takes it:
// per channel the minimum and maximum of each block in turn, and the length in seconds.
function parsePeaks(buffer) {
  const view = new DataView(buffer);
  const magic = String.fromCharCode(...new Uint8Array(buffer, 0, 4));
  if (magic !== 'VPK1') {
    throw new Error('not a peaks file');
  }
  const rate = view.getUint32(4, true);
  const channels = view.getUint16(12, true);
  const frames = Number(view.getBigUint64(16, true));
  const blocks = Math.floor((buffer.byteLength - 24) / (4 * channels));
  const peaks = [];
  for (let c = 0; c < channels; ++c) {
    const data = new Float32Array(2 * blocks);
    for (let b = 0; b < blocks; ++b) {
      const at = 24 + (b * channels + c) * 4;
      data[2 * b] = view.getInt16(at, true) / 32768;
      data[2 * b + 1] = view.getInt16(at + 2, true) / 32768;
    }
    peaks.push(data);
  }
  return {peaks, duration: rate > 0 ? frames / rate : 0};
}

// Labels on the timeline far enough apart to be read: at most about eight across the player,
// on round minutes or seconds, with ten ticks between them. Without a known length the plug-in
// chooses.
function timelineSpacing(duration) {
  if (!(duration > 0)) {
    return {};
  }
  const steps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800];
  const label = steps.find((step) => duration / step <= 8) || steps[steps.length - 1];
  return {timeInterval: label / 10, primaryLabelInterval: label, secondaryLabelInterval: label};
}

// waveform: the peaks and duration from the server, or null to draw from a download of the
// whole file (a recorder without peaks for it).
function createPlayer(event, url, waveform) {
  const wavesurfer = WaveSurfer.create({
    container: '#playerWaveform',
    waveColor: 'blue',
    progressColor: 'lightblue',
    backend: 'MediaElement',
    url: url,
    // With the server's peaks nothing is downloaded or decoded here: the media element plays
    // the file and fetches it in byte ranges, from wherever the listener seeks.
    peaks: waveform ? waveform.peaks : undefined,
    duration: waveform ? waveform.duration : undefined,
    // The waveform is drawn from one download of the file; the media element that plays it
    // fetches the file itself, in byte ranges, instead of playing that copy (a type the element
    // cannot play keeps it on the URL).
    blobMimeType: 'application/octet-stream',
    plugins: [
      TimelinePlugin.create(Object.assign(
          {
            container: '#playerWaveformTimeline',
            formatTimeCallback: (seconds) => timeInRecording(event, seconds).format('LT'),
          },
          timelineSpacing(waveform ? waveform.duration : 0))),
    ],
  });

  wavesurfer.on('loading', (percent) => {
    $('#playerLoadingLabel')
        .text(percent < 100 ? 'Downloading... ' + percent + '%' : 'Decoding...');
  });
  wavesurfer.on('ready', () => {
    $('#playerLoading').hide();
    $('#playerPosition').text('').show();
    $('#playButton').prop('disabled', false);
  });
  wavesurfer.on('play', () => {
    $('#playButton').prop('disabled', true);
    $('#pauseButton').prop('disabled', false);
  });
  const stopped = () => {
    $('#playButton').prop('disabled', false);
    $('#pauseButton').prop('disabled', true);
  };
  wavesurfer.on('pause', stopped);
  let upcoming = null;
  wavesurfer.on('timeupdate', (seconds) => {
    if (!upcoming && wavesurfer.getDuration() - seconds < 10) {
      upcoming = findNext(event);
    }
  });
  wavesurfer.on('finish', () => {
    stopped();
    playOnAfter(event, upcoming);
  });
  const showPosition = (seconds) => {
    $('#playerPosition').text(timeInRecording(event, seconds).format('LTS'));
  };
  wavesurfer.on('audioprocess', showPosition);
  wavesurfer.on('seeking', showPosition);
  return wavesurfer;
}

// The server's peaks of a recording as the player takes them; null when there are none.
function fetchWaveform(event) {
  return fetch('/ws/slot/' + currentSlot + '/peaks/' + event.id, {credentials: 'same-origin'})
      .then((response) => {
        if (!response.ok) {
          throw new Error('no peaks');
        }
        return response.arrayBuffer();
      })
      .then(parsePeaks)
      .catch(() => null);
}

// The loudness strip under the waveform: per minute of the recording the highest short-term
// loudness as a step, on a fixed scale from LOUDNESS_TOP to LOUDNESS_BOTTOM LUFS (values beyond
// stay at the edge), grid lines every 10 LU and the slot's target as a dashed line. The curve's
// x axis is the recording's seconds, so it lines up with the waveform above it; a minute
// without a value (silence, or not measured) leaves a gap.
const LOUDNESS_TOP = -5;
const LOUDNESS_BOTTOM = -45;
const LOUDNESS_HEIGHT = 72;
const LOUDNESS_MARGIN = 4;  // pixels above the top and below the bottom of the scale
const SVG_NS = 'http://www.w3.org/2000/svg';

function loudnessY(lufs) {
  const clamped = Math.min(LOUDNESS_TOP, Math.max(LOUDNESS_BOTTOM, lufs));
  return LOUDNESS_MARGIN +
      (LOUDNESS_TOP - clamped) / (LOUDNESS_TOP - LOUDNESS_BOTTOM) *
      (LOUDNESS_HEIGHT - 2 * LOUDNESS_MARGIN);
}

function svgElement(name, attributes, text) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) {
    element.setAttribute(key, String(value));
  }
  if (text !== undefined) {
    element.textContent = text;
  }
  return element;
}

// The current slot's answer from one of its JSON routes; null when it fails (an older recorder
// without the route, or no access): the page then shows the recording without it.
function fetchSlotJson(route, params) {
  return fetch(
             '/ws/slot/' + currentSlot + '/' + route + '?' + $.param(params),
             {credentials: 'same-origin'})
      .then((response) => (response.ok ? response.json() : null))
      .catch(() => null);
}

// The recording's loudness from the web service (its minutes start within the recording; a
// second of slack before the start covers the rounding of the start time); null on failure.
function fetchLoudness(event) {
  if (!event.end) {
    return Promise.resolve(null);
  }
  return fetchSlotJson('loudness', {
    start: new Date(event.start.getTime() - 1000).toISOString(),
    end: event.end.toISOString(),
  });
}

function hideLoudness() {
  $('#playerLoudness').hide();
  $('#playerLoudnessChart').empty();
}

// duration: the recording's length in seconds, as the waveform spans it.
function drawLoudness(event, loudness, duration) {
  hideLoudness();
  // The minutes of this recording: its stored name ends in the event's file name (names are
  // stored with "/" or, by older versions, "\").
  const minutes =
      ((loudness && loudness.minutes) || [])
          .filter((m) => m.filename.split(/[\\/]/).pop() === event.extendedProps.filename)
          .sort((a, b) => a.minute - b.minute);
  if (!(duration > 0) || !minutes.some((m) => m.shortTermMax !== null)) {
    return;
  }
  const chart = document.getElementById('playerLoudnessChart');
  for (let lufs = -10; lufs >= LOUDNESS_BOTTOM; lufs -= 10) {
    const y = loudnessY(lufs);
    chart.appendChild(svgElement(
        'line', {x1: 0, x2: '100%', y1: y, y2: y, stroke: '#dee2e6', 'class': 'loudness-grid'}));
    chart.appendChild(svgElement(
        'text', {x: 2, y: y - 2, 'font-size': 10, fill: '#6c757d', 'class': 'loudness-label'},
        lufs + ' LUFS'));
  }
  const target = typeof loudness.target === 'number' ? loudness.target : -23;
  chart.appendChild(svgElement('line', {
    x1: 0,
    x2: '100%',
    y1: loudnessY(target),
    y2: loudnessY(target),
    stroke: '#fd7e14',
    'stroke-dasharray': '4 3',
    'class': 'loudness-target',
    'data-lufs': target,
  }));
  chart.appendChild(svgElement(
      'text', {
        x: '100%',
        y: loudnessY(target) - 2,
        'text-anchor': 'end',
        'font-size': 10,
        fill: '#fd7e14',
        'class': 'loudness-label',
      },
      'target ' + target + ' LUFS'));
  // The curve in the recording's seconds: the inner drawing is stretched to the full width.
  const curve = svgElement('svg', {
    width: '100%',
    height: LOUDNESS_HEIGHT,
    viewBox: '0 0 ' + duration + ' ' + LOUDNESS_HEIGHT,
    preserveAspectRatio: 'none',
  });
  let points = [];
  let previous = null;
  const flush = () => {
    if (points.length > 0) {
      curve.appendChild(svgElement('polyline', {
        points: points.join(' '),
        fill: 'none',
        stroke: '#198754',
        'stroke-width': 1.5,
        'vector-effect': 'non-scaling-stroke',
        'class': 'loudness-curve',
      }));
    }
    points = [];
  };
  for (const m of minutes) {
    const from = m.minute * 60;
    if (m.shortTermMax === null || from >= duration) {
      flush();
      previous = null;
      continue;
    }
    if (previous !== null && m.minute !== previous + 1) {
      flush();
    }
    const y = loudnessY(m.shortTermMax);
    points.push(from + ',' + y, Math.min(duration, from + 60) + ',' + y);
    previous = m.minute;
  }
  flush();
  chart.appendChild(curve);
  $('#playerLoudness').show();
}

// The continuity report around the recording's start (its row's start time, which the
// calendar gives to the second); null on failure.
function fetchContinuity(event) {
  return fetchSlotJson('continuity', {
    start: new Date(event.start.getTime() - 1000).toISOString(),
    end: new Date(event.start.getTime() + 2000).toISOString(),
  });
}

function hideGaps() {
  $('#playerGaps').hide();
  $('#playerGapList').empty();
}

// The gaps inside the opened recording, under the waveform: the time of day each began, its
// length and its cause; nothing when there are none. The time of day is the recording's start
// plus the gap's distance from the file's first sample, so it reads like the timeline above.
function showGaps(event, report) {
  hideGaps();
  const found = continuityById(report).get(String(event.id));
  if (!found || found.gaps.length === 0) {
    return;
  }
  const first = serviceTime(found.file.firstSample);
  for (const gap of found.gaps) {
    const at = moment(event.start).add(serviceTime(gap.start) - first, 'milliseconds');
    $('#playerGapList')
        .append($('<li>')
                    .addClass('player-gap')
                    .append($('<span>').addClass('player-gap-time').text(at.format('LTS')))
                    .append(' \u00b7 ')
                    .append($('<span>').addClass('player-gap-length').text(lengthText(gap.seconds)))
                    .append(' \u00b7 ')
                    .append($('<span>').addClass('player-gap-kind').text(gap.kind)));
  }
  $('#playerGaps').show();
}

// options.at: seconds into the recording to start from; options.play: start playing when ready.
function openRecording(event, options = {}) {
  const url = recordingUrl(event);
  $('#playerTitle').text(moment(event.start).format('LLLL'));
  $('#playerDownloadButton').attr('href', url);
  if (player) {
    player.destroy();
    player = null;
  }
  const opened = {};
  openRecording.current = opened;

  $('#playerLoadingLabel').text('Loading waveform...');
  $('#playerLoading').show();
  $('#playerPosition').hide();
  $('#playButton').prop('disabled', true);
  $('#pauseButton').prop('disabled', true);
  hideLoudness();
  hideGaps();
  $('#playerModal').modal('show');
  const loudness = fetchLoudness(event);
  fetchContinuity(event).then((report) => {
    if (openRecording.current === opened) {
      showGaps(event, report);
    }
  });
  (options.waveform || fetchWaveform(event)).then((waveform) => {
    if (openRecording.current !== opened) {
      return;  // another recording was opened meanwhile
    }
    player = createPlayer(event, url, waveform);
    const duration = waveform ? waveform.duration : (event.end - event.start) / 1000;
    loudness.then((values) => {
      if (openRecording.current === opened) {
        drawLoudness(event, values, duration);
      }
    });
    player.once('ready', () => {
      if (options.at) {
        player.setTime(options.at);
        $('#playerPosition').text(timeInRecording(event, options.at).format('LTS'));
      }
      if (options.play) {
        player.play();
      }
    });
    // A failed download leaves the spinner in place; the page reports nothing of its own.
    player.once('error', () => {});
  });
}

// A calendar event of the web service's JSON as the calendar's own events look.
function eventFromJson(json) {
  return {
    id: String(json.id),
    start: new Date(json.start),
    end: new Date(json.end),
    extendedProps: {filename: json.filename},
  };
}

// The slot's recordings that start in [from, to).
function fetchEvents(from, to) {
  return $
      .getJSON('/ws/slot/' + currentSlot + '/calendarevents', {
        start: from.toISOString(),
        end: to.toISOString(),
      })
      .then((events) => events.map(eventFromJson));
}

// The recording that holds an instant (the latest to start at or before it), positioned there.
function goToTime(when) {
  if (isNaN(when.getTime())) {
    return;
  }
  calendar.gotoDate(when);
  fetchEvents(new Date(when.getTime() - 86400000), new Date(when.getTime() + 1000))
      .then((events) => {
        const holding = events.filter((e) => e.start <= when && when < e.end)
                            .sort((a, b) => b.start - a.start)[0];
        if (holding) {
          openRecording(holding, {at: (when - holding.start) / 1000});
        }
      });
}

// At the end of a recording, the slot's next one plays on when it starts where this one ended
// (within a second); the position keeps showing the time of day.
// The slot's recording that starts where this one ends (within a second) and its waveform;
// null when there is none.
function findNext(event) {
  const end = event.end;
  if (!end) {
    return Promise.resolve(null);
  }
  return fetchEvents(new Date(end.getTime() - 1000), new Date(end.getTime() + 1000))
      .then((events) => {
        const next = events.filter((e) => e.id !== String(event.id) && e.start > event.start)
                         .sort((a, b) => a.start - b.start)[0];
        return next ? fetchWaveform(next).then((waveform) => ({next, waveform})) : null;
      })
      .catch(() => null);
}

// At the end of a recording the next one plays on; it has been looked up (with its waveform)
// during the last seconds of this one, so the hand-over only starts the new player.
function playOnAfter(event, upcoming) {
  (upcoming || findNext(event)).then((found) => {
    if (found && player) {
      openRecording(found.next, {play: true, waveform: Promise.resolve(found.waveform)});
    }
  });
}

// "#t=2026-12-10T14:32:00" (local time) in the address opens that moment; "#slot=1&t=..."
// opens it in another slot.
function goToHash() {
  const params = new URLSearchParams(window.location.hash.replace(/^#/, ''));
  const slot = params.get('slot');
  if (slot !== null && /^\d+$/.test(slot) && slot !== currentSlot) {
    $('#slotselector').val(slot);
    switchToSlot(slot);
  }
  if (params.get('t')) {
    goToTime(new Date(params.get('t')));
  }
}

$(function() {
  $.getJSON('/ws/slots', (slots) => {
    for (const slot of slots) {
      $('#slotselector').append($('<option>').val(slot.ID).text(slot.Name));
    }
    // A "#slot=" link may have switched before the list arrived.
    $('#slotselector').val(currentSlot);
  });

  calendar = new FullCalendar.Calendar(document.getElementById('calendar'), {
    plugins: ['dayGrid', 'timeGrid', 'list', 'bootstrap'],
    themeSystem: 'bootstrap',
    defaultView: 'list',
    header: {
      left: 'prev,next today',
      center: 'title',
      right: 'timeGridWeek,timeGridDay,list',
    },
    allDaySlot: false,
    eventRender: (info) => {
      if (info.event.extendedProps.continuityNote) {
        info.el.setAttribute('title', info.event.extendedProps.continuityNote);
      }
    },
    eventClick: (info) => {
      info.jsEvent.preventDefault();
      openRecording(info.event);
    },
  });
  calendar.render();
  switchToSlot('0');
  $('#gotoForm').on('submit', (e) => {
    e.preventDefault();
    goToTime(new Date($('#gotoTime').val()));
  });
  window.addEventListener('hashchange', goToHash);
  goToHash();

  $('#slotselector').on('change', function() {
    switchToSlot($(this).val());
  });
  // Export: the server stitches the slot's recordings of the range (local times) into one
  // file; the browser saves it, or shows the reason when the range is refused.
  $('#exportForm').on('submit', (e) => {
    e.preventDefault();
    window.location.href = '/ws/slot/' + currentSlot + '/export?' + $.param({
      start: $('#exportStart').val(),
      end: $('#exportEnd').val(),
      format: $('#exportFormat').val(),
    });
  });
  $('#playButton').on('click', () => player && player.play());
  $('#pauseButton').on('click', () => player && player.pause());
  // Each recording gets a fresh player: closing the dialog ends the current one.
  $('#playerModal').on('hidden.bs.modal', () => {
    openRecording.current = null;  // a waveform still on its way is not used
    if (player) {
      player.destroy();
      player = null;
    }
  });
});
