#include "pac_helpers.h"

namespace winsim::winhttp {

// Date and time helpers take an optional last argument "GMT"; without it
// they use local time. Ranges whose start lies after their end wrap around
// (weekdayRange("FRI", "MON"), dateRange("DEC", "FEB"), timeRange(22, 6)).
const char kPacHelpersSource[] = R"js(
function isPlainHostName(host) {
  return String(host).indexOf('.') < 0;
}

function dnsDomainIs(host, domain) {
  host = String(host);
  domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}

function localHostOrDomainIs(host, hostdom) {
  host = String(host);
  hostdom = String(hostdom);
  if (host === hostdom) return true;
  return host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0;
}

function isResolvable(host) {
  return dnsResolve(host) !== null;
}

function dnsDomainLevels(host) {
  return String(host).split('.').length - 1;
}

var __pac = (function () {
  function ipv4(text) {
    var parts = String(text).split('.');
    if (parts.length !== 4) return null;
    var value = 0;
    for (var i = 0; i < 4; i++) {
      if (!/^[0-9]{1,3}$/.test(parts[i])) return null;
      var n = Number(parts[i]);
      if (n > 255) return null;
      value = value * 256 + n;
    }
    return value;
  }

  var days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
  var months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

  function splitGmt(args) {
    var list = Array.prototype.slice.call(args);
    var gmt = list.length > 0 && String(list[list.length - 1]).toUpperCase() === 'GMT';
    if (gmt) list.pop();
    return { list: list, gmt: gmt };
  }

  function inRange(value, start, end) {
    return start <= end ? value >= start && value <= end : value >= start || value <= end;
  }

  // Each dateRange argument is a day (1-31), a month name or a year.
  function datePart(arg) {
    var month = months.indexOf(String(arg).toUpperCase());
    if (month >= 0) return { kind: 'm', value: month + 1 };
    var n = Number(arg);
    if (!(n >= 1) || Math.floor(n) !== n) return null;
    return n <= 31 ? { kind: 'd', value: n } : { kind: 'y', value: n };
  }

  function dateKey(parts, now) {
    var key = 0;
    for (var i = 0; i < parts.length; i++) {
      if (parts[i].kind === 'y') key += parts[i].value * 10000;
      if (parts[i].kind === 'm') key += parts[i].value * 100;
      if (parts[i].kind === 'd') key += parts[i].value;
    }
    if (!now) return key;
    var nowKey = 0;
    for (var j = 0; j < parts.length; j++) {
      if (parts[j].kind === 'y') nowKey += now.year * 10000;
      if (parts[j].kind === 'm') nowKey += now.month * 100;
      if (parts[j].kind === 'd') nowKey += now.day;
    }
    return nowKey;
  }

  return {
    ipv4: ipv4,
    weekdayRange: function (args) {
      var a = splitGmt(args);
      if (a.list.length < 1 || a.list.length > 2) return false;
      var first = days.indexOf(String(a.list[0]).toUpperCase());
      var last = a.list.length > 1 ? days.indexOf(String(a.list[1]).toUpperCase()) : first;
      if (first < 0 || last < 0) return false;
      var now = new Date();
      return inRange(a.gmt ? now.getUTCDay() : now.getDay(), first, last);
    },
    dateRange: function (args) {
      var a = splitGmt(args);
      var n = a.list.length;
      if (n !== 1 && n !== 2 && n !== 4 && n !== 6) return false;
      var parts = [];
      for (var i = 0; i < n; i++) {
        var part = datePart(a.list[i]);
        if (part === null) return false;
        parts.push(part);
      }
      var date = new Date();
      var now = a.gmt ? { year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate() }
                      : { year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate() };
      if (n === 1) return dateKey(parts, now) === dateKey(parts);
      var start = parts.slice(0, n / 2);
      var end = parts.slice(n / 2);
      for (var k = 0; k < start.length; k++)
        if (start[k].kind !== end[k].kind) return false;
      return inRange(dateKey(start, now), dateKey(start), dateKey(end));
    },
    timeRange: function (args) {
      var a = splitGmt(args);
      var n = a.list.length;
      if (n !== 1 && n !== 2 && n !== 4 && n !== 6) return false;
      var v = [];
      for (var i = 0; i < n; i++) {
        var x = Number(a.list[i]);
        if (!(x >= 0) || Math.floor(x) !== x) return false;
        v.push(x);
      }
      var date = new Date();
      var h = a.gmt ? date.getUTCHours() : date.getHours();
      var m = a.gmt ? date.getUTCMinutes() : date.getMinutes();
      var s = a.gmt ? date.getUTCSeconds() : date.getSeconds();
      if (n === 1) return h === v[0];
      // timeRange(12, 13) covers the hour from noon to one o'clock.
      if (n === 2) return v[0] <= v[1] ? h >= v[0] && h < v[1] : h >= v[0] || h < v[1];
      if (n === 4) return inRange(h * 60 + m, v[0] * 60 + v[1], v[2] * 60 + v[3]);
      return inRange(h * 3600 + m * 60 + s, v[0] * 3600 + v[1] * 60 + v[2], v[3] * 3600 + v[4] * 60 + v[5]);
    }
  };
})();

function isInNet(host, pattern, mask) {
  var address = __pac.ipv4(host) !== null ? String(host) : dnsResolve(host);
  if (address === null) return false;
  var a = __pac.ipv4(address), p = __pac.ipv4(pattern), m = __pac.ipv4(mask);
  if (a === null || p === null || m === null) return false;
  return ((a & m) >>> 0) === ((p & m) >>> 0);
}

function shExpMatch(str, shexp) {
  var source = String(shexp).replace(/[.+^${}()|[\]\\\/]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + source + '$').test(String(str));
}

function weekdayRange() { return __pac.weekdayRange(arguments); }
function dateRange() { return __pac.dateRange(arguments); }
function timeRange() { return __pac.timeRange(arguments); }
)js";

}  // namespace winsim::winhttp
